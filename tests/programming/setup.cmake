# The test set-up PIB adjustments (coupling, host interface) against emulated devices.
dyx_test(test_programming_setup SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/SetupAdjustmentsTest.cpp
  LIBS dyx_progfix WIRE)
