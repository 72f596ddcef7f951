# The module's whole cycles over veth pairs in a private network namespace, skipped (77) where
# that is not permitted. Each case runs in a process (and namespace) of its own, so that CTest
# can run the long real-time cycles side by side.
add_executable(test_testing_module_rawnet ${CMAKE_CURRENT_LIST_DIR}/TestModuleRawTest.cpp)
target_link_libraries(test_testing_module_rawnet PRIVATE dyx_testing dyx_emulator dyx_rawnet dyx_platform
  GTest::gtest GTest::gmock)
target_include_directories(test_testing_module_rawnet PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
foreach(c Modes/ModuleRaw.TwoAtomsOnePassingOneFailingByItsAttenuation/Host
          Modes/ModuleRaw.TwoAtomsOnePassingOneFailingByItsAttenuation/Embedded
          ModuleRaw.StopPressedInTheSecondOfThreeAtomsEndsBeforeTheThird
          ModuleRaw.StopDuringTrafficCancelsAndLogsTheCycle)
  string(REGEX REPLACE "^.*\\." "" name "${c}")
  string(REPLACE "/" "." name "${name}")
  add_test(NAME test_testing_module_rawnet.${name} COMMAND test_testing_module_rawnet --gtest_filter=${c})
  set_tests_properties(test_testing_module_rawnet.${name} PROPERTIES SKIP_RETURN_CODE 77
    SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]" TIMEOUT 300)
endforeach()
