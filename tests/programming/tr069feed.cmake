# The TR-069 feed on fakes of its own ports.
dyx_test(test_programming_tr069feed SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/Tr069FeedTest.cpp
  LIBS dyx_programming)
