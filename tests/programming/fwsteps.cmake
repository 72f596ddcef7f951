# The firmware update, its roads and the flash erase on fakes of their ports and steps.
dyx_test(test_programming_fwsteps SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/FirmwareUpdateStepsTest.cpp
  LIBS dyx_programming)
