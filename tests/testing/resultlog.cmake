# The test-result log: records appended to a log file in a temporary folder; appends in place
# against the whole-file writer.
dyx_test(test_testing_resultlog SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/ResultLogTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ResultLogAppendTest.cpp
  LIBS dyx_testing)

# Crash safety: a child program appending cycles, killed at random moments by the test.
add_executable(resultlog_crash_child ${CMAKE_CURRENT_LIST_DIR}/ResultLogCrashChild.cpp)
target_link_libraries(resultlog_crash_child PRIVATE dyx_testing)
target_include_directories(resultlog_crash_child PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
dyx_test(test_testing_resultlog_crash SOURCES ${CMAKE_CURRENT_LIST_DIR}/ResultLogCrashTest.cpp LIBS dyx_testing WIRE)
target_compile_definitions(test_testing_resultlog_crash PRIVATE
  RESULTLOG_CRASH_CHILD="$<TARGET_FILE:resultlog_crash_child>")
add_dependencies(test_testing_resultlog_crash resultlog_crash_child)
