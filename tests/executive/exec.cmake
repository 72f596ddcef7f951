# The executive: construction, services, the idle pass and the test cycle on the in-memory
# wire with the device emulator, the pty board emulator and fake modules.
dyx_test(test_executive SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/ExecConstructionTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ExecServicesTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ExecCycleTest.cpp
  LIBS dyx_executive dyx_emulator)
