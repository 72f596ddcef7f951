/*
 * Opens each of the station's editors as a modal dialog built on the stack, so every call starts
 * with a fresh dialog that is destroyed on return. Callers hold only the interface that
 * MakeStationEditors hands out.
 */
#include "Dyx/ui/editors/StationEditors.h"

#include "Dyx/ui/editors/BasicConfig.h"
#include "Dyx/ui/editors/TestDefDlg.h"
#include "Dyx/ui/editors/UpdateEditor.h"
#include "Dyx/ui/macdb/DBBuilder.h"

namespace {

class CStationDialogs final : public IStationEditors {
public:
    explicit CStationDialogs(std::shared_ptr<ISetupLists> setupLists) : m_SetupLists(std::move(setupLists)) {}

    void RunSetup(QWidget* parent, bool mayModify) override
    {
        // The choice is made at each opening, so the platform's lists are asked for only when no
        // list source was given.
        CBasicConfig dialog(mayModify, m_SetupLists ? m_SetupLists : PlatformSetupLists(), parent);
        dialog.exec();
    }
    bool RunDbBuilder(QWidget* parent) override
    {
        CDBBuilder dialog(parent);
        dialog.exec();
        return dialog.BuildDone();
    }
    void RunUpdateEditor(QWidget* parent) override
    {
        CUpdateEditor dialog(parent);
        dialog.exec();
    }
    void RunTestSuiteEditor(QWidget* parent) override
    {
        CTestDefDlg dialog(parent);
        dialog.exec();
    }

private:
    std::shared_ptr<ISetupLists> m_SetupLists;
};

}  // namespace

std::unique_ptr<IStationEditors> MakeStationEditors(std::shared_ptr<ISetupLists> setupLists)
{
    return std::make_unique<CStationDialogs>(std::move(setupLists));
}
