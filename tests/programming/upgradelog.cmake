# The upgrade log and the result-log writer it shares with the test results, on files in a
# temporary folder.
dyx_test(test_programming_upgradelog SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/UpgradeLogTest.cpp
  LIBS dyx_programming)
