# Module-operation sessions: on the wire against the emulated device, and with a stand-in
# executive for the session ids.
dyx_test(test_programming_modop SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/ModuleOperationsTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SessionIdTest.cpp
  LIBS dyx_progfix WIRE)
