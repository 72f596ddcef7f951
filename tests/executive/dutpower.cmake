# The DUT's power through the serial board: the board control on the board emulator's
# pseudo-terminal switches the emulated DUT that the packet engine reaches on the in-memory
# wire.
dyx_test(test_dut_power SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/DutPowerTest.cpp
  LIBS dyx_executive dyx_link dyx_emulator WIRE)
