# The update-package editor, its package page and its TR-069 page.
dyx_ui_test(test_ui_update_editor ${CMAKE_CURRENT_LIST_DIR}/UpdateEditorTest.cpp)
