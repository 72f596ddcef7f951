# The test-definition file: the reader, the writer's bytes and the line passes, on files in a
# temporary documents folder.
dyx_test(test_testing_file SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/TestDefinitionFileTest.cpp
  LIBS dyx_testing)
