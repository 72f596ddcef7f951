# The test-definition model: patterns, atoms, suites and the value checks.
dyx_test(test_testing_model SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/TestModelTest.cpp
  LIBS dyx_testing)
