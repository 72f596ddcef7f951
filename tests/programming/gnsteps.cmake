# The Golden Node synchronisation on fakes of its ports and steps.
dyx_test(test_programming_gnsteps SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/GoldenNodeSyncStepsTest.cpp
  LIBS dyx_programming)
