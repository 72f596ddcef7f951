// main() of the window's tests: one QApplication on the offscreen platform for every test.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>
#include "platform/files/RuntimeFolder.h"

int main(int argc, char** argv)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::setenv("QT_LOGGING_RULES", "qt.qpa.*=false", 0);
    // Tests have no desktop session: the runtime folder the station gives itself instead.
    (void)platform::ProvideRuntimeFolder();
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName("VKT");
    QCoreApplication::setApplicationName("Dyx");
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
