# The device-PIB read, the device DAK and the chip-name rule of a line, on fakes.
dyx_test(test_programming_devicepib SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/DevicePibTest.cpp
  LIBS dyx_programming)
