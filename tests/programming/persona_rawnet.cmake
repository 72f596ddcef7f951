# The DUT personalisation on libpcap against the device emulator across veth pairs in a
# private network namespace, with the MAC database under a fresh documents folder; skipped
# (77) where that is not permitted.
dyx_test(test_persona_rawnet SOURCES ${CMAKE_CURRENT_LIST_DIR}/PersonaliseRawTest.cpp
  LIBS dyx_progfix dyx_rawnet RAW)
