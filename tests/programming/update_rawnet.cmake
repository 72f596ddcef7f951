# The DUT firmware update on libpcap against the device emulator across veth pairs in a
# private network namespace; skipped (77) where that is not permitted.
dyx_test(test_update_rawnet SOURCES ${CMAKE_CURRENT_LIST_DIR}/UpdateRawTest.cpp
  LIBS dyx_progfix dyx_rawnet RAW)
