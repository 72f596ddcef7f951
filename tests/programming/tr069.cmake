# TR-069 personalisation: ACS fields, feed and MD5 files, the token search.
dyx_test(test_programming_tr069 SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/Tr069Test.cpp
  LIBS dyx_programming)
