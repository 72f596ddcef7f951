# The test-suite editor.
dyx_ui_test(test_ui_testdef_editor TestDefDlgTest.cpp)
