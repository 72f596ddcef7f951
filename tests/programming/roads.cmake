# The boot-loader road's image load and flash write, and the softloader road, on the live
# packet engine against emulated devices.
dyx_test(test_programming_roads SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/RoadsTest.cpp
  LIBS dyx_progfix WIRE)
