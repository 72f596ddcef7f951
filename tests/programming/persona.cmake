# The DUT personalisation and the MAC change on a live packet engine (the shared fixture),
# with the executive's MAC database on files of a fresh documents folder.
dyx_test(test_programming_persona SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/PersonalisationTest.cpp
  LIBS dyx_progfix WIRE)
