# The XML bindings of the test model.
dyx_test(test_testing_xml SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/TestSuiteXmlTest.cpp
  LIBS dyx_testing)
