# Secure-execution mode: the confinement of Qt's environment, and a copy of a small child
# program given file capabilities, run as another user with a style plug-in of that user's in
# QT_PLUGIN_PATH; the plug-in leaves a mark when it is loaded.
add_library(dyx_marker_style MODULE ${CMAKE_CURRENT_LIST_DIR}/secure/MarkerStylePlugin.cpp)
set_target_properties(dyx_marker_style PROPERTIES AUTOMOC ON OUTPUT_NAME dyxmarker
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/marker-plugins/styles)
target_link_libraries(dyx_marker_style PRIVATE Qt6::Widgets)

add_executable(dyx_secure_child ${CMAKE_CURRENT_LIST_DIR}/secure/SecureChild.cpp)
target_link_libraries(dyx_secure_child PRIVATE dyx_ui)

dyx_test(test_ui_secure SOURCES ${CMAKE_CURRENT_LIST_DIR}/SecureExecutionTest.cpp LIBS dyx_ui)
add_dependencies(test_ui_secure dyx_marker_style dyx_secure_child)
target_compile_definitions(test_ui_secure PRIVATE
  DYX_SECURE_CHILD="$<TARGET_FILE:dyx_secure_child>"
  DYX_MARKER_PLUGIN="$<TARGET_FILE:dyx_marker_style>")
