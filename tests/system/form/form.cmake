# dyx_operator: the station window offscreen with an operator who runs whole cycles, the
# program dyx_fixture starts for scripts/try-station.sh where there is no display.
add_executable(dyx_operator ${CMAKE_CURRENT_LIST_DIR}/OperatorMain.cpp)
target_link_libraries(dyx_operator PRIVATE dyx_system dyx_ui pugixml::pugixml Qt6::Widgets Qt6::Test)

# The station as the dyx program starts it, offscreen, driven through the main form's
# controls against the same fixture; screenshots of the form in screenshots/ of this build
# folder. Qt's own locks and QProcess's vfork-style start, as for the window's tests.
dyx_system_test(test_system_form SOURCES ${CMAKE_CURRENT_LIST_DIR}/SystemFormTest.cpp
  LIBS dyx_system dyx_ui pugixml::pugixml OpenSSL::Crypto Qt6::Widgets Qt6::Test
  PROPERTIES TIMEOUT 300
  ENVIRONMENT "TSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/ui/tsan.supp:halt_on_error=1:die_after_fork=0")
target_compile_definitions(test_system_form PRIVATE DYX_UI_SCREENSHOT_DIR="${CMAKE_CURRENT_BINARY_DIR}/screenshots")

# scripts/try-station.sh's showing without a display: the fixture program with dyx_operator at
# the window offscreen, one whole cycle in real time.
dyx_system_test(test_system_showing SOURCES ${CMAKE_CURRENT_LIST_DIR}/SystemShowingTest.cpp
  LIBS dyx_system dyx_ui pugixml::pugixml Qt6::Widgets Qt6::Test
  PROPERTIES TIMEOUT 300
  ENVIRONMENT "TSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/ui/tsan.supp:halt_on_error=1:die_after_fork=0")
target_compile_definitions(test_system_showing PRIVATE DYX_OPERATOR_PROGRAM="$<TARGET_FILE:dyx_operator>"
  DYX_UI_SCREENSHOT_DIR="${CMAKE_CURRENT_BINARY_DIR}/screenshots")
add_dependencies(test_system_showing dyx_operator)
