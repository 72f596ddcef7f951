# The serial port and the serial I/O board, against the board emulator on a pseudo-terminal.
dyx_test(test_serial SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/ComPortTest.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/AttenuatorControlTest.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/BoardEmulatorTest.cpp
  LIBS dyx_executive dyx_emulator WIRE)
