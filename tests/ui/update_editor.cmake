# The update-package editor, its package page and its TR-069 page; the package build without
# widgets.
dyx_ui_test(test_ui_update_editor ${CMAKE_CURRENT_LIST_DIR}/UpdateEditorTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PackageBuildTest.cpp)
