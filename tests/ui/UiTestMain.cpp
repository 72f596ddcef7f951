// main() of the window's tests: one QApplication on the offscreen platform for every test.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>

int main(int argc, char** argv)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Qt warns about a missing runtime folder on every start; tests have no session.
    ::setenv("QT_LOGGING_RULES", "qt.qpa.*=false", 0);
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName("VKT");
    QCoreApplication::setApplicationName("Dyx");
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
