# The program's start-up, its frame and About boxes, and the Qt forms of the operator dialogs.
# Its cases start programs named like the sibling tools and look for them among the machine's
# processes: one at a time, since one case's stand-in tool would refuse another case's start.
dyx_ui_test(test_ui_startup WIRE StartupTest.cpp PROPERTIES RESOURCE_LOCK sibling-tool-names)
dyx_ui_test(test_ui_frame FrameTest.cpp)
dyx_ui_test(test_ui_standins StandInsTest.cpp)
