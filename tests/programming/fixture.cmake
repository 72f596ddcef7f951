# The shared fixture of the wire tests: the module on a live packet engine over the in-memory
# wire, the device emulator at the far end. Test binaries of this folder link it.
add_library(dyx_progfix STATIC ${CMAKE_CURRENT_LIST_DIR}/ProgrammingFixture.cpp)
target_link_libraries(dyx_progfix PUBLIC dyx_programming dyx_emulator GTest::gtest)
target_include_directories(dyx_progfix PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)

dyx_test(test_programming_fixture SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/ProgrammingFixtureTest.cpp
  LIBS dyx_progfix WIRE)
