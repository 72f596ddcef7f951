# The DUT firmware update and its variants on a live packet engine (the shared fixture).
dyx_test(test_programming_fwupdate SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/FirmwareUpdateTest.cpp
  LIBS dyx_progfix WIRE)
