# Discovery of the GoogleTest cases (gtest_discover_tests).
include(GoogleTest)

# dyx_layer(<target> [SHARED] [DEPS <targets>...])
# One library per layer directory, from the .cpp files found in it. A layer with no
# sources yet is an interface target so that others can already name it.
function(dyx_layer target)
  cmake_parse_arguments(L "SHARED" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(sources)
    if(L_SHARED)
      add_library(${target} SHARED ${sources})
    else()
      add_library(${target} STATIC ${sources})
    endif()
    target_link_libraries(${target} PUBLIC ${L_DEPS})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  else()
    add_library(${target} INTERFACE)
    target_link_libraries(${target} INTERFACE ${L_DEPS})
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR})
  endif()
endfunction()

# dyx_test(<name> SOURCES <files>... [LIBS <targets>...] [RAW | WIRE | SYSTEM] [NOMAIN]
#          [PROPERTIES <property> <value>...])
# A GoogleTest binary. CTest learns its cases from the binary itself (--gtest_list_tests, run
# after each link), so a case added to a source file runs without a change here; each case runs
# in a process of its own as <name>.<Suite>.<Case>, so cases run side by side. Each carries the
# label of its kind, for `ctest -L`:
#   unit    the default: a class or a module on its own, with fakes, files in a temporary
#           folder, the GUI offscreen against a fake executive;
#   wire    modules together across a stand-in on this machine, without a namespace: the
#           in-memory wire with the device emulator, pseudo-terminals, loopback TCP, a private
#           cupsd, child programs killed and restarted;
#   raw     RAW: libpcap and AF_PACKET on veth pairs in a private network namespace, which the
#           binary's own main makes before its case runs (so each case has one of its own);
#   system  SYSTEM: the whole station against the fixture program (tests/system).
# RAW and SYSTEM binaries have a main of their own; NOMAIN too. They exit 77 where a namespace
# (or what else they need) is not permitted, which CTest counts as skipped; listing their cases
# never needs one. PROPERTIES go to every case (TIMEOUT, ENVIRONMENT, ...).
function(dyx_test name)
  cmake_parse_arguments(T "RAW;WIRE;SYSTEM;NOMAIN" "" "SOURCES;LIBS;PROPERTIES" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock)
  if(NOT T_RAW AND NOT T_SYSTEM AND NOT T_NOMAIN)
    target_link_libraries(${name} PRIVATE GTest::gtest_main)
  endif()
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
  # The cases' own code is compiled without optimisation: optimising it took about half of each
  # test object's compile time (a third of the whole build's) and saved none of the tests' time.
  # The code under test, and the emulator and fixtures in their libraries, keep the build's
  # optimisation.
  target_compile_options(${name} PRIVATE -O0)
  if(T_RAW)
    set(kind raw)
  elseif(T_SYSTEM)
    set(kind system)
  elseif(T_WIRE)
    set(kind wire)
  else()
    set(kind unit)
  endif()
  # The slow kinds start first where CTest has no times of its own yet (a fresh build folder).
  set(cost 0)
  if(kind STREQUAL system OR kind STREQUAL raw)
    set(cost 10)
  endif()
  # Names without the printed parameter values, so that a case keeps its name; a listing may
  # take long on a loaded machine under the sanitizers.
  gtest_discover_tests(${name} TEST_PREFIX "${name}." NO_PRETTY_TYPES NO_PRETTY_VALUES DISCOVERY_TIMEOUT 120
    PROPERTIES LABELS ${kind} SKIP_RETURN_CODE 77 COST ${cost} ${T_PROPERTIES})
endfunction()
