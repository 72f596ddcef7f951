# The program's start-up, its frame and About boxes, and the Qt forms of the operator dialogs.
dyx_ui_test(test_ui_startup WIRE StartupTest.cpp)
dyx_ui_test(test_ui_frame FrameTest.cpp)
dyx_ui_test(test_ui_standins StandInsTest.cpp)
