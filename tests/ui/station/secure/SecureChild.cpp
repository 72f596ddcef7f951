// The station's start as far as Qt is concerned: the environment confined as RunDyx confines
// it, the application made, its style made. Prints what it saw, one "name=value" a line.
#include <QApplication>
#include <QStyle>
#include <cstdio>
#include <string>

#include "Dyx/ui/station/DyxApp.h"
#include "platform/files/Paths.h"
#include "platform/system/SecureExecution.h"

int main(int argc, char** argv)
{
    const bool secure = platform::IsSecureExecution();
    const std::vector<std::string> removed = ConfineQtEnvironment(secure, argc, argv);
    QApplication application(argc, argv);
    const QStyle* style = QApplication::style();
    std::string names;
    for (const std::string& name : removed)
        names += name + ";";
    std::printf("secure=%d\n", secure ? 1 : 0);
    std::printf("style=%s\n", style ? style->objectName().toStdString().c_str() : "");
    std::printf("documents=%s\n", platform::DocumentsRoot().c_str());
    std::printf("refused=%d\n", platform::RefusedDocumentsSetting() ? 1 : 0);
    std::printf("removed=%s\n", names.c_str());
    return 0;
}
