# The update of a DUT in its boot loader, against a scripted executive and programming module.
dyx_test(test_executive_bootloader SOURCES ${CMAKE_CURRENT_LIST_DIR}/BootloaderUpdateTest.cpp LIBS dyx_executive)
