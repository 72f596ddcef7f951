# The test-suite executor on fakes of the test module's ports: no executive, no network.
dyx_test(test_testing_suite SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/SuiteExecutorTest.cpp
  LIBS dyx_testing)
