# The MAC database and the device passwords.
dyx_test(test_macdb SOURCES ${CMAKE_CURRENT_LIST_DIR}/DatabaseModuleTest.cpp LIBS dyx_executive)

dyx_test(test_device_password SOURCES ${CMAKE_CURRENT_LIST_DIR}/DevicePasswordTest.cpp LIBS dyx_executive)
target_compile_definitions(test_device_password PRIVATE DYX_SOURCE_DIR="${PROJECT_SOURCE_DIR}")

# Crash safety: a child program that takes records, killed and restarted by the test.
add_executable(macdb_crash_child ${CMAKE_CURRENT_LIST_DIR}/MacDbCrashChild.cpp)
target_link_libraries(macdb_crash_child PRIVATE dyx_executive)
target_include_directories(macdb_crash_child PRIVATE ${PROJECT_SOURCE_DIR})
dyx_test(test_macdb_crash SOURCES ${CMAKE_CURRENT_LIST_DIR}/MacDbCrashTest.cpp LIBS dyx_executive WIRE)
target_compile_definitions(test_macdb_crash PRIVATE MACDB_CRASH_CHILD="$<TARGET_FILE:macdb_crash_child>")
add_dependencies(test_macdb_crash macdb_crash_child)
