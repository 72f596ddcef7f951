# The frames of a whole cycle and their order on the in-memory wire, against the lists kept
# here (cycle-wire-*.txt); no namespace needed.
dyx_test(test_system_wire SOURCES ${CMAKE_CURRENT_LIST_DIR}/CycleWireTest.cpp LIBS dyx_system WIRE
  PROPERTIES TIMEOUT 300)
target_compile_definitions(test_system_wire PRIVATE DYX_SOURCE_DIR="${PROJECT_SOURCE_DIR}")

# The operator's STOP at every status line of a whole cycle, on the in-memory wire; no
# namespace needed.
dyx_test(test_system_stop_stages SOURCES ${CMAKE_CURRENT_LIST_DIR}/StopStagesTest.cpp
  LIBS dyx_system WIRE PROPERTIES TIMEOUT 900)
