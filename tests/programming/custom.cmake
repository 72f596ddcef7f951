# The custom-module write: two passes against the emulated DUT on the wire.
dyx_test(test_programming_custom SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/CustomModuleTest.cpp
  LIBS dyx_progfix WIRE)
