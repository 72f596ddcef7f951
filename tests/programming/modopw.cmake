# The newest family's applet, PIB and softloader writes on the wire against the emulated device.
dyx_test(test_programming_modopw SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/ModOpWritesTest.cpp
  LIBS dyx_progfix WIRE)
