# The module's whole cycles over veth pairs in a private network namespace, skipped (77) where
# that is not permitted. Each case runs in a process (and namespace) of its own, so that CTest
# can run the long real-time cycles side by side.
dyx_test(test_testing_module_rawnet SOURCES ${CMAKE_CURRENT_LIST_DIR}/TestModuleRawTest.cpp
  LIBS dyx_testing dyx_emulator dyx_rawnet dyx_platform RAW PROPERTIES TIMEOUT 300)
