# The DUT firmware update on libpcap against the device emulator across veth pairs in a
# private network namespace; skipped (77) where that is not permitted.
dyx_test(test_update_rawnet SOURCES ${CMAKE_CURRENT_LIST_DIR}/UpdateRawTest.cpp
  LIBS dyx_progfix dyx_rawnet RAW)
# Boot-loader DUTs through the executive's own cycle with the real programming module.
dyx_test(test_bootloader_rawnet SOURCES ${CMAKE_CURRENT_LIST_DIR}/BootloaderRawTest.cpp
  LIBS dyx_progfix dyx_executive dyx_rawnet RAW)
