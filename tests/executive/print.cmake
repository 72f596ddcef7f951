# Label printing: the template fill and the module against a recording printer.
dyx_test(test_executive_print
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/LabelTemplateTest.cpp ${CMAKE_CURRENT_LIST_DIR}/PrintingModuleTest.cpp
  LIBS dyx_executive)
# Label printing through a private CUPS scheduler of the test's own; skipped (77) where
# cupsd cannot be started.
dyx_test(test_executive_print_cups SOURCES ${CMAKE_CURRENT_LIST_DIR}/PrintingCupsTest.cpp
  LIBS dyx_executive dyx_rawnet NOMAIN WIRE)
