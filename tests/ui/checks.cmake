# The window's pieces without widgets: the checks at start-up and those START runs, the
# device-type table they rest on, and the names and titles the file dialogs get.
dyx_test(test_ui_checks SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/DeviceTypeTableTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/StartChecksTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/StartupChecksTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FileDialogsTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ConfigurationFilesTest.cpp
  LIBS dyx_ui)
