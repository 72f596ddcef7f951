# The throughput-test module on the real executive and programming module, against the device
# emulator with its powerline, the pty board emulator and the loopback switch board.
dyx_test(test_testing_module SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/TestModuleTest.cpp
  ${PROJECT_SOURCE_DIR}/tests/support/SwitchBoardEmulator.cpp
  LIBS dyx_testing dyx_emulator dyx_platform WIRE)
