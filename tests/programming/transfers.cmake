# Memory writes, the image start, module data writes and reads, the PIB read-back and the
# commits, against an emulated device.
dyx_test(test_programming_transfers SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/TransfersTest.cpp
  LIBS dyx_programming dyx_emulator WIRE)

# The same on a live packet engine (the shared fixture).
dyx_test(test_programming_transfers_wire SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/TransfersWireTest.cpp
  LIBS dyx_progfix WIRE)
