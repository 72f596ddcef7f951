# The main form: START and STOP against a fake executive on a fake clock, every notification
# posted from another thread through the form's sink, the results and status lists, the CSV
# report, and screenshots of the console.
dyx_ui_test(test_ui_form
  ${CMAKE_CURRENT_LIST_DIR}/FormTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FormNotificationTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FormListsTest.cpp)
# The form with the station's executive on the in-memory wire and the emulators, in real time.
dyx_ui_test(test_ui_form_station WIRE ${CMAKE_CURRENT_LIST_DIR}/FormStationTest.cpp)
target_link_libraries(test_ui_form_station PRIVATE dyx_emulator)
