# The personalisation and the MAC change on fakes of their ports and steps.
dyx_test(test_programming_personasteps SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/PersonalisationStepsTest.cpp
  LIBS dyx_programming)
