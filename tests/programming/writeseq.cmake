# Firmware and PIB write sequences on the wire against the emulated devices, and the
# programming keys file.
dyx_test(test_programming_writeseq SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/WriteSequencesTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ProgrammingKeysTest.cpp
  LIBS dyx_progfix WIRE)
