# The module-operation session on fakes of its link, clock and softloader write.
dyx_test(test_programming_modopsession SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/ModOpSessionTest.cpp
  LIBS dyx_programming)
