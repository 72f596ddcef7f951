# The clean-up at start-up after killed stations: a child program that writes as the station
# writes, killed at random moments, and the clean-up after it.
add_executable(cleanup_crash_child ${CMAKE_CURRENT_LIST_DIR}/CleanupCrashChild.cpp)
target_link_libraries(cleanup_crash_child PRIVATE dyx_programming)
target_include_directories(cleanup_crash_child PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
dyx_ui_test(test_ui_cleanup StartupCleanupTest.cpp)
target_compile_definitions(test_ui_cleanup PRIVATE CLEANUP_CRASH_CHILD="$<TARGET_FILE:cleanup_crash_child>")
add_dependencies(test_ui_cleanup cleanup_crash_child)
