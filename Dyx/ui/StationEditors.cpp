/*
 * Opens the station's dialogs for the main form behind IStationEditors. A dialog lives on the
 * stack for one call, and exec blocks until it closes, so nothing is kept between calls.
 */
#include "Dyx/ui/StationEditors.h"

#include "Dyx/ui/BasicConfig.h"
#include "Dyx/ui/DBBuilder.h"
#include "Dyx/ui/TestDefDlg.h"
#include "Dyx/ui/UpdateEditor.h"

namespace {

class CStationDialogs final : public IStationEditors {
public:
    void RunSetup(QWidget* parent, bool mayModify) override
    {
        CBasicConfig dialog(mayModify, parent);
        dialog.exec();
    }
    bool RunDbBuilder(QWidget* parent) override
    {
        CDBBuilder dialog(parent);
        dialog.exec();
        // Read after exec returns; the dialog's result code is not used.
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
};

}  // namespace

std::unique_ptr<IStationEditors> MakeStationEditors() { return std::make_unique<CStationDialogs>(); }
