# Cycles through the executive's entry against the fixture, in a private network namespace.
dyx_system_test(test_system_cycle SOURCES ${CMAKE_CURRENT_LIST_DIR}/SystemCycleTest.cpp
  LIBS dyx_system pugixml::pugixml PROPERTIES TIMEOUT 300)

# The label queue stopped and the serial board's cable pulled, in whole cycles.
dyx_system_test(test_system_faults SOURCES ${CMAKE_CURRENT_LIST_DIR}/SystemFaultsTest.cpp
  LIBS dyx_system PROPERTIES TIMEOUT 300)
