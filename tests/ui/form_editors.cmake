# The form's editors opened from its menu: the station's own dialogs, driven modally, and
# what the form reloads after each one, against the fake executive.
dyx_ui_test(test_ui_form_editors ${CMAKE_CURRENT_LIST_DIR}/FormEditorsTest.cpp)
