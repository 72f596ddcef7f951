# The executive: construction, services, the idle pass and the test cycle on the in-memory
# wire with the device emulator, the pty board emulator and fake modules.
dyx_test(test_executive SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/ExecConstructionTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ExecServicesTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ExecCycleTest.cpp
  LIBS dyx_executive dyx_emulator WIRE)
# The executive on libpcap against the device emulator across veth pairs in a private network
# namespace; skipped (77) where that is not permitted.
dyx_test(test_executive_rawnet SOURCES ${CMAKE_CURRENT_LIST_DIR}/ExecRawTest.cpp
  LIBS dyx_executive dyx_emulator dyx_rawnet RAW)
