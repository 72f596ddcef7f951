# The station setup dialog and the editors' shared pieces.
dyx_ui_test(test_ui_setup ${CMAKE_CURRENT_LIST_DIR}/SetupTest.cpp)
