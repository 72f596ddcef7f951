# The programming module on libpcap against the device emulator across a veth pair in a
# private network namespace; skipped (77) where that is not permitted.
dyx_test(test_programming_rawnet SOURCES ${CMAKE_CURRENT_LIST_DIR}/ProgrammingRawTest.cpp
  LIBS dyx_progfix dyx_rawnet RAW)
