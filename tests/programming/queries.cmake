# Queries, polls and the uncalled single-message operations, on the shared wire fixture.
dyx_test(test_programming_queries SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/QueriesTest.cpp
  LIBS dyx_progfix WIRE)
