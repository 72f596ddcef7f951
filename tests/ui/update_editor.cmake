# The update-package editor, its package page and its TR-069 page; the package build without
# widgets.
dyx_ui_test(test_ui_update_editor ${CMAKE_CURRENT_LIST_DIR}/UpdateEditorTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PackageBuildTest.cpp)
# The emulated line's images come from the fixture's documents builder.
target_link_libraries(test_ui_update_editor PRIVATE dyx_system)
