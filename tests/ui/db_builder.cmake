# The MAC database builder, its DB view and its About box.
dyx_ui_test(test_ui_db_builder DBBuilderTest.cpp)
