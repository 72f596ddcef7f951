# The checks START runs and the device-type table they rest on.
dyx_test(test_ui_checks SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/DeviceTypeTableTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/StartChecksTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ConfigurationFilesTest.cpp
  LIBS dyx_ui)
