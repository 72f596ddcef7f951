# The host-interface switch and its TCP client against the loopback switch-board emulator.
dyx_test(test_testing_switch SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/Mx28HostInterfaceTest.cpp
  ${PROJECT_SOURCE_DIR}/tests/support/SwitchBoardEmulator.cpp
  LIBS dyx_testing dyx_platform WIRE)
