#pragma once
// The test-suite editor: the operator edits the test definition that Configuration.xml names,
// atom by atom, and saves it whole. The editor keeps a suite of its own; the test module's
// suite sees a saved file when it reads it again.
//
// Closing in any way but a successful Save (Escape, Enter, the close request) discards the
// edits: once the suite was changed, the operator is asked first. No push button is a
// default button: Enter ends the dialog, it never adds or saves.

#include <QDialog>
#include <cstdint>
#include <memory>
#include <string>

class QCheckBox;
class QComboBox;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;
class CTestSuite;

class CTestDefDlg final : public QDialog {
    Q_OBJECT
public:
    explicit CTestDefDlg(QWidget* parent = nullptr);
    ~CTestDefDlg() override;

    // Opens the configured definition and runs the dialog. When the definition cannot be read
    // the operator is told and the result is Rejected without the dialog showing.
    int exec() override;

    // Ends the dialog without saving; with unsaved changes only when the operator agrees.
    void reject() override;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    bool OnInitDialog();
    void OnBnClickedAddUpdate();
    void OnBnClickedRemove();
    void OnBnClickedSave();
    void OnBnClickedRetryOnFail();
    void OnEnUpdateDuration();
    void OnEnUpdateAttenuation();
    void OnEnUpdateMinRate();
    void OnEnUpdateMaxRate();
    void OnLvnItemchangedAtomList();
    void OnHdnItemclickAtomList();

    bool LoadTestDefinition();
    void FillAtomList();
    void ResetAtomFields();
    bool ShowAtom(int row);
    bool AddAtom(int row);
    bool UpdateAtom(int row);

    // Duration and Attenuation: an empty field gets its default; a number above `high` is
    // named in a message and replaced by the default.
    void CheckField(QLineEdit* field, std::uint32_t high, const char* fallback, const char* message);
    // Sets a number field's text; a changed text runs that field's range check again.
    void SetFieldText(QLineEdit* field, const QString& text);
    // The first selected row, or -1.
    int SelectedRow() const;
    void SelectRetries(std::uint32_t retries);
    std::uint32_t SelectedRetries() const;

    std::unique_ptr<CTestSuite> m_Suite;
    std::string m_Path;
    // The row whose atom the fields show since it became selected and focused; -1 for none.
    int m_ShownRow = -1;
    // How deep range checks run inside one another (a set text re-checks its field).
    int m_CheckDepth = 0;
    // The suite was changed since it was read: an atom added, updated or removed, or the
    // stop-on-fail choice changed.
    bool m_Changed = false;

    QLabel* m_FileName = nullptr;
    QCheckBox* m_StopOnFail = nullptr;
    QTableWidget* m_AtomList = nullptr;
    QLineEdit* m_Name = nullptr;
    QCheckBox* m_RetryOnFail = nullptr;
    QComboBox* m_MaxRetries = nullptr;
    QLineEdit* m_Duration = nullptr;
    QLineEdit* m_Attenuation = nullptr;
    QComboBox* m_Direction = nullptr;
    QLineEdit* m_MinRate = nullptr;
    QLineEdit* m_MaxRate = nullptr;
    QCheckBox* m_ChannelLineGround = nullptr;
    QPushButton* m_AddUpdate = nullptr;
    QPushButton* m_Remove = nullptr;
    QPushButton* m_Save = nullptr;
};
