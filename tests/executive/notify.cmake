# The notification generator and the station settings.
dyx_test(test_executive_notify SOURCES ${CMAKE_CURRENT_LIST_DIR}/UiMsgGeneratorTest.cpp LIBS dyx_executive)
dyx_test(test_executive_settings SOURCES ${CMAKE_CURRENT_LIST_DIR}/StateVariablesTest.cpp LIBS dyx_executive)
