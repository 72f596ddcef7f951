#pragma once
// The station's main window: a fixed-size frame with the menu bar, holding the main form.

#include <QMainWindow>
#include <functional>

#include "Dyx/ui/form/FormFrame.h"

class QAction;
class QMenu;
class CDyxFormView;

class CMainFrame final : public QMainWindow, public IFormFrame {
public:
    static constexpr int kDefaultApplicationLook = 219;

    // `isAdministrator` answers whether the user may use the editors (asked at each showing
    // of the menu); empty: IsRunAsAdministrator.
    explicit CMainFrame(std::function<bool()> isAdministrator = {}, QWidget* parent = nullptr);

    // The frame takes the form as its central widget; the form was made with this frame as
    // its IFormFrame (DyxFormSeams::frame).
    void SetForm(CDyxFormView* form);
    CDyxFormView* Form() const { return m_Form; }
    // Fixes the frame's outer size; the frame cannot be resized otherwise.
    void SetFrameSize(const QSize& size) override;

    // Applies a look: stores it in the profile and reads ModifyDyxConfig afresh.
    void OnApplicationLook(int look);
    int ApplicationLook() const { return m_Look; }
    bool MayModify() const { return m_MayModify; }

    // Whether "VI Vuroruv" and "Update Editor" may be used now: the user is an administrator
    // (asked afresh) or the configuration allows changes. The form asks again before it opens
    // either editor, since a command can arrive without the menu being drawn.
    bool EditorsAllowed() const override;
    // Enables or disables the two entries by EditorsAllowed; runs at each showing of the menu
    // and when the form's cycle starts or ends. While a cycle runs, these two and "Dyx Setup"
    // stay disabled: their after-steps reload what the cycle uses.
    void UpdateEditorCommands() override;

    QMenu* ConfigurationMenu() const { return m_Configuration; }

    // Closes the window without the form's question: the program ends whatever the form has
    // in hand (its end was decided elsewhere).
    void CloseWithoutAsking();

protected:
    // A close the form does not allow yet (it asks while a cycle runs, and waits for the
    // cycle's end) is ignored; the form closes the window itself once it may.
    void closeEvent(QCloseEvent* event) override;

private:
    QAction* AddCommand(QMenu* menu, const char* text, const char* name, void (CDyxFormView::*handler)());

    std::function<bool()> m_IsAdministrator;
    CDyxFormView* m_Form = nullptr;
    QMenu* m_Configuration = nullptr;
    QAction* m_DyxSetup = nullptr;
    QAction* m_DbBuilder = nullptr;
    QAction* m_UpdateEditor = nullptr;
    int m_Look = kDefaultApplicationLook;
    bool m_MayModify = false;
    bool m_FormClosed = false;
    bool m_WithoutAsking = false;
};
