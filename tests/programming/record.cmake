# The programming module's record and lines, and its device exchange, on fakes.
dyx_test(test_programming_record SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/ProgrammingRecordTest.cpp
  LIBS dyx_programming)
