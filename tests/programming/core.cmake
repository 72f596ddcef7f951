# The module object, its status record and notifications, with a stand-in executive.
dyx_test(test_programming_core SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/ProgrammingCoreTest.cpp
  LIBS dyx_programming)
