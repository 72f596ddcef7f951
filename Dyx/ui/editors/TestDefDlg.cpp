/*
 * Edits the test suite named by the station configuration: exec loads it, the table lists its
 * atoms, and the form beside it edits one atom or describes a new one. A table row and the atom at
 * the same position in m_Suite belong together, so adding and removing change both. The selection
 * decides the mode: OnLvnItemchangedAtomList loads the selected atom and turns Add into Update.
 * Edits stay in memory until Save, and m_Changed makes reject ask before dropping them. Texts set
 * by code pass the same range checks as typed ones, and the two rate checks can set off each
 * other.
 */
#include "Dyx/ui/editors/TestDefDlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <filesystem>
#include <limits>

#include "Dyx/executive/StationConfiguration.h"
#include "Dyx/testing/TestDefinitionFile.h"
#include "Dyx/testing/TestSuite.h"
#include "Dyx/ui/widgets/EditorSupport.h"
#include "common/config/ConfigRecords.h"
#include "common/config/XmlDocument.h"

namespace {

// The button's text is also the dialog's mode: OnBnClickedAddUpdate reads it to choose between
// adding and updating.
constexpr const char* kAddText = "Add";
constexpr const char* kUpdateText = "Update";
constexpr const char* kGnToDut = "GN to DUT";
constexpr const char* kDutToGn = "DUT to GN";

// Field defaults.
constexpr const char* kDefaultName = "TestAtom";
constexpr const char* kDefaultDuration = "5";
constexpr const char* kDefaultAttenuation = "10";
constexpr const char* kDefaultMinRate = "10";
constexpr const char* kDefaultMaxRate = "100";

// The ranges of the spin arrows; the range checks have their own limits.
constexpr int kDurationLow = 5, kDurationHigh = 180;
constexpr int kAttenuationLow = 0, kAttenuationHigh = 127;
// The top is one below the maximum rate's, so raising the maximum to the minimum plus one stays in
// range: 999 gives 1000.
constexpr int kMinRateLow = 0, kMinRateHigh = 999;
constexpr int kMaxRateLow = 0, kMaxRateHigh = 1000;
constexpr int kRetryEntries = 10;

// The checks set texts that are stable under their own rules, so a cascade ends after a few
// levels; the bound only keeps a cycle the rules do not produce from running away.
constexpr int kMaxCheckDepth = 16;

// Limits a number to the largest value of the atom's smaller type instead of letting it wrap: 300
// for an 8-bit field becomes 255, where a plain cast would give 44.
template <class T>
T Narrow(std::uint32_t value)
{
    return static_cast<T>(std::min<std::uint32_t>(value, std::numeric_limits<T>::max()));
}

QString Decimal(std::uint64_t value) { return QString::number(static_cast<qulonglong>(value)); }

// Up and down arrows beside a digits-only field: each step sets the field's text one higher
// or lower, wrapping at the ends of the range, one step per repeat at any speed. A text
// outside the range counts as its nearer end. Steps as CDigitsSpinField does, but the field
// stays a plain QLineEdit with a widget of its own arrows beside it.
class CSpinArrows final : public QWidget {
public:
    CSpinArrows(QWidget* parent, QLineEdit* buddy, int low, int high)
        : QWidget(parent), m_Buddy(buddy), m_Low(low), m_High(high)
    {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        // Each arrow takes half the field's height, so the pair is about as tall as the field, but
        // never less than 8 pixels each.
        const int half = std::max(8, buddy->sizeHint().height() / 2);
        for (const bool up : {true, false}) {
            auto* arrow = new QToolButton(this);
            arrow->setObjectName(up ? "Up" : "Down");
            arrow->setArrowType(up ? Qt::UpArrow : Qt::DownArrow);
            arrow->setAutoRepeat(true);
            // Clicking an arrow leaves the keyboard focus where it was.
            arrow->setFocusPolicy(Qt::NoFocus);
            arrow->setFixedSize(16, half);
            connect(arrow, &QToolButton::clicked, this, [this, up] { Step(up ? 1 : -1); });
            layout->addWidget(arrow);
        }
    }

private:
    // With the duration's range of 5 to 180, up from 180 gives 5 and down from 5 gives 180. A text
    // of 200 first counts as 180, so down gives 179.
    void Step(int delta)
    {
        // Worked out in 64 bits, so a large unsigned number cannot turn negative before it is
        // limited, and one step past either end cannot overflow.
        const std::int64_t now = std::clamp<std::int64_t>(FieldDigitsNumber(m_Buddy->text()), m_Low, m_High);
        std::int64_t next = now + delta;
        if (next > m_High)
            next = m_Low;
        else if (next < m_Low)
            next = m_High;
        // Setting the text sends textChanged, so a step passes the dialog's range checks like
        // typing does. Stepping the minimum rate from 100 to 101 with a maximum of 100 therefore
        // moves the maximum to 102.
        m_Buddy->setText(Decimal(static_cast<std::uint64_t>(next)));
    }

    QLineEdit* m_Buddy;
    int m_Low;
    int m_High;
};

QLineEdit* NumberField(QWidget* parent, const char* name)
{
    QLineEdit* field = MakeDigitsField(name, parent);
    field->setMaximumWidth(70);
    return field;
}

}  // namespace

CTestDefDlg::CTestDefDlg(QWidget* parent) : QDialog(parent)
{
    setObjectName("TestDefDlg");
    setWindowTitle("Varrow Kelmin Test Suite Editor");
    // No close button in the title bar. The flags are set whole, not as TurnOffTitleBarClose
    // does: no system menu either.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setModal(true);

    m_FileName = new QLabel("File Name : ", this);
    m_FileName->setObjectName("FileName");
    m_StopOnFail = new QCheckBox("Stop Test Suite If any test atom fails", this);
    m_StopOnFail->setObjectName("StopOnFail");

    auto* atomsGroup = new QGroupBox("Test Atoms", this);
    m_AtomList = new QTableWidget(0, 1, atomsGroup);
    m_AtomList->setObjectName("AtomList");
    m_AtomList->setHorizontalHeaderLabels({"New Atom"});
    m_AtomList->horizontalHeaderItem(0)->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_AtomList->horizontalHeader()->setStretchLastSection(true);
    m_AtomList->horizontalHeader()->setSectionsClickable(true);
    m_AtomList->horizontalHeader()->setHighlightSections(false);
    m_AtomList->verticalHeader()->hide();
    m_AtomList->verticalHeader()->setDefaultSectionSize(m_AtomList->fontMetrics().height() + 6);
    m_AtomList->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_AtomList->setSelectionMode(QAbstractItemView::SingleSelection);
    // Names change only through the form, which keeps the table's text in step with the suite.
    m_AtomList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_AtomList->setShowGrid(false);
    m_AtomList->setWordWrap(false);
    m_AtomList->setMinimumWidth(200);
    auto* atomsLayout = new QVBoxLayout(atomsGroup);
    atomsLayout->addWidget(m_AtomList);

    auto* atomGroup = new QGroupBox("Test Atom", this);
    m_Name = new QLineEdit(atomGroup);
    m_Name->setObjectName("Name");
    m_RetryOnFail = new QCheckBox("Retry on Fail", atomGroup);
    m_RetryOnFail->setObjectName("RetryOnFail");
    m_MaxRetries = new QComboBox(atomGroup);
    m_MaxRetries->setObjectName("MaxRetries");
    // The entry's text, not its position, is the number of retries: position 0 stands for 1.
    for (int i = 1; i <= kRetryEntries; ++i)
        m_MaxRetries->addItem(QString::number(i));
    m_Duration = NumberField(atomGroup, "Duration");
    m_Attenuation = NumberField(atomGroup, "Attenuation");
    m_Direction = new QComboBox(atomGroup);
    m_Direction->setObjectName("Direction");
    // The order matters: ShowAtom selects position 0 for direction 0 and position 1 for any other
    // value.
    m_Direction->addItem(kGnToDut);
    m_Direction->addItem(kDutToGn);
    m_MinRate = NumberField(atomGroup, "MinRate");
    m_MaxRate = NumberField(atomGroup, "MaxRate");
    m_ChannelLineGround = new QCheckBox("Use Channel L-G", atomGroup);
    m_ChannelLineGround->setObjectName("ChannelLineGround");

    auto* grid = new QGridLayout(atomGroup);
    int line = 0;
    grid->addWidget(new QLabel("Name", atomGroup), line, 0);
    grid->addWidget(m_Name, line++, 1, 1, 3);
    grid->addWidget(m_RetryOnFail, line, 0);
    auto* retries = new QHBoxLayout;
    retries->addWidget(m_MaxRetries);
    retries->addWidget(new QLabel("Times", atomGroup));
    retries->addStretch();
    grid->addLayout(retries, line++, 1, 1, 3);
    // Adds one row of label, field with arrows, and unit. It captures the row counter by reference
    // and advances it with the last widget, so calls fill the grid in the order they are made.
    const auto numberLine = [&](const char* label, QLineEdit* field, int low, int high, const char* unit,
                                const char* spinName) {
        grid->addWidget(new QLabel(label, atomGroup), line, 0);
        auto* row = new QHBoxLayout;
        row->setSpacing(0);
        row->addWidget(field);
        auto* spin = new CSpinArrows(atomGroup, field, low, high);
        spin->setObjectName(spinName);
        row->addWidget(spin);
        grid->addLayout(row, line, 1);
        grid->addWidget(new QLabel(unit, atomGroup), line++, 2);
    };
    numberLine("Duration", m_Duration, kDurationLow, kDurationHigh, "Secs", "DurationSpin");
    numberLine("Attenuation", m_Attenuation, kAttenuationLow, kAttenuationHigh, "dB", "AttenuationSpin");
    grid->addWidget(new QLabel("Direction", atomGroup), line, 0);
    grid->addWidget(m_Direction, line++, 1, 1, 2);
    numberLine("MinRate", m_MinRate, kMinRateLow, kMinRateHigh, "Mbps", "MinRateSpin");
    numberLine("MaxRate", m_MaxRate, kMaxRateLow, kMaxRateHigh, "Mbps", "MaxRateSpin");
    grid->addWidget(m_ChannelLineGround, line++, 0, 1, 3);
    grid->setColumnStretch(3, 1);
    // The counter now points past the last used row, and that empty row takes the spare height.
    grid->setRowStretch(line, 1);

    m_AddUpdate = MakeEditorButton(kAddText, "AddUpdate", this);
    m_Remove = MakeEditorButton("Remove", "Remove", this);
    m_Save = MakeEditorButton("Save", "Save", this);

    auto* groups = new QHBoxLayout;
    groups->addWidget(atomsGroup, 1);
    groups->addWidget(atomGroup);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_AddUpdate);
    buttons->addWidget(m_Remove);
    buttons->addWidget(m_Save);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_FileName);
    layout->addWidget(m_StopOnFail);
    layout->addLayout(groups, 1);
    layout->addLayout(buttons);

    connect(m_AddUpdate, &QPushButton::clicked, this, [this] { OnBnClickedAddUpdate(); });
    connect(m_Remove, &QPushButton::clicked, this, [this] { OnBnClickedRemove(); });
    connect(m_Save, &QPushButton::clicked, this, [this] { OnBnClickedSave(); });
    connect(m_RetryOnFail, &QCheckBox::clicked, this, [this] { OnBnClickedRetryOnFail(); });
    // Loading the suite uses setChecked, which does not send clicked, so only the operator's click
    // counts as a change.
    connect(m_StopOnFail, &QCheckBox::clicked, this, [this] { m_Changed = true; });
    // The rate, duration and attenuation checks listen to textChanged rather than textEdited, so
    // texts from the arrows, a reset or a loaded atom are checked too.
    connect(m_Duration, &QLineEdit::textChanged, this, [this] { OnEnUpdateDuration(); });
    connect(m_Attenuation, &QLineEdit::textChanged, this, [this] { OnEnUpdateAttenuation(); });
    connect(m_MinRate, &QLineEdit::textChanged, this, [this] { OnEnUpdateMinRate(); });
    connect(m_MaxRate, &QLineEdit::textChanged, this, [this] { OnEnUpdateMaxRate(); });
    // Both signals are needed. A click on another row changes the current row and the selection at
    // different moments, and a click on a row that is current but deselected, as after an update,
    // changes only the selection.
    connect(m_AtomList->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { OnLvnItemchangedAtomList(); });
    connect(m_AtomList->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this] { OnLvnItemchangedAtomList(); });
    connect(m_AtomList->horizontalHeader(), &QHeaderView::sectionClicked, this,
            [this] { OnHdnItemclickAtomList(); });
}

// Defined where the CTestSuite header is included, because deleting the suite held by m_Suite
// needs the complete type.
CTestDefDlg::~CTestDefDlg() = default;

// Loads the suite before the event loop starts. If that fails the dialog is never shown, and the
// caller gets Rejected after the error message.
int CTestDefDlg::exec()
{
    if (!OnInitDialog()) {
        setResult(QDialog::Rejected);
        return QDialog::Rejected;
    }
    return QDialog::exec();
}

void CTestDefDlg::keyPressEvent(QKeyEvent* event)
{
    const bool plain = event->modifiers() == Qt::NoModifier
                       || (event->modifiers() == Qt::KeypadModifier && event->key() == Qt::Key_Enter);
    // This goes through the dialog's own reject, so Enter also asks about unsaved changes.
    if (plain && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
        // Enter ends the dialog like Escape: there is no default button to press.
        reject();
        return;
    }
    QDialog::keyPressEvent(event);
}

bool CTestDefDlg::OnInitDialog()
{
    if (!LoadTestDefinition())
        return false;
    FillAtomList();
    m_FileName->setText(QString::fromStdString("File Name : " + std::filesystem::path(m_Path).filename().string()));
    return true;
}

bool CTestDefDlg::LoadTestDefinition()
{
    // Clearing the table first keeps rows from being listed twice, as FillAtomList only appends.
    m_AtomList->setRowCount(0);
    ResetAtomFields();

    std::string reason;
    // The configuration is read only while no path is known. A configuration without a path and
    // one that could not be read give different reasons; if not even the configuration's own path
    // is known, the message has no second line.
    if (m_Path.empty()) {
        const StationConfiguration read = ReadStationConfiguration();
        if (read.m_Params) {
            m_Path = read.m_Params->TestDefinitionFilePath;
            if (m_Path.empty())
                reason = read.m_Path + " names no test definition file";
        } else if (!read.m_Path.empty()) {
            reason = read.m_Path + " could not be read";
        }
    }
    if (!m_Path.empty())
        m_Suite = DeserializeTestSuite(m_Path, &reason);
    if (!m_Suite) {
        std::string text = "Invalid Test Definition file is configured. Please configure valid Test Definition file "
                           "and launch the Test Suite Editor";
        if (!reason.empty())
            text += "\n" + reason;
        ShowEditorError(text);
        return false;
    }
    m_StopOnFail->setChecked(m_Suite->GetOnFail() == kOnFailStop);
    return true;
}

// Appends the names in suite order, starting from an empty table. Row 3 thus shows the atom at
// position 3, which ShowAtom, UpdateAtom and the removal rely on.
void CTestDefDlg::FillAtomList()
{
    const std::size_t count = m_Suite ? m_Suite->GetCount() : 0;
    for (std::size_t i = 0; i < count; ++i) {
        const int row = m_AtomList->rowCount();
        m_AtomList->insertRow(row);
        m_AtomList->setItem(row, 0, new QTableWidgetItem(QString::fromStdString(m_Suite->GetAt(i)->GetName())));
    }
}

// Prepares the form for a new atom. It leaves the selection, the button's text and m_ShownRow
// alone, so callers change the mode themselves.
void CTestDefDlg::ResetAtomFields()
{
    m_Name->setText(kDefaultName);
    SetFieldText(m_Duration, kDefaultDuration);
    m_Direction->setCurrentIndex(0);
    SetFieldText(m_Attenuation, kDefaultAttenuation);
    SetFieldText(m_MinRate, kDefaultMinRate);
    SetFieldText(m_MaxRate, kDefaultMaxRate);
    m_RetryOnFail->setChecked(true);
    // Set by hand, since setChecked does not run the retry box's click handler.
    m_MaxRetries->setEnabled(true);
    m_MaxRetries->setCurrentIndex(0);
    m_ChannelLineGround->setChecked(false);
}

// Fills the form from the atom at this row. A negative row or one without an atom returns false
// and leaves the fields untouched.
bool CTestDefDlg::ShowAtom(int row)
{
    const CTestAtom* atom = m_Suite && row >= 0 ? m_Suite->GetAt(static_cast<std::size_t>(row)) : nullptr;
    if (!atom)
        return false;
    // The minimum must go in before the maximum. Going from an atom with rates 100 and 200 to one
    // with 10 and 50, setting 50 first would meet the old minimum of 100 and be raised to 101.
    SetFieldText(m_MinRate, Decimal(atom->GetMinRate()));
    SetFieldText(m_MaxRate, Decimal(atom->GetMaxRate()));
    SetFieldText(m_Attenuation, Decimal(atom->GetAttenuation()));
    SetFieldText(m_Duration, Decimal(atom->GetDuration()));
    m_Name->setText(QString::fromStdString(atom->GetName()));
    const bool retry = atom->GetRetryOnFail() != 0;
    m_RetryOnFail->setChecked(retry);
    m_MaxRetries->setEnabled(retry);
    // An atom without retries may store 0, which has no entry, so the disabled list can keep
    // showing an earlier number. AddAtom and UpdateAtom store 0 whenever the retry box is
    // unchecked.
    SelectRetries(atom->GetMaxRetries());
    m_Direction->setCurrentIndex(atom->GetDirection() == 0 ? 0 : 1);
    m_ChannelLineGround->setChecked(atom->GetChannelLineGround() == 1);
    return true;
}

// Builds an atom from the form and adds it to the suite and the table together. The caller passes
// the row count, so the new row lands at the end; an empty name is refused before anything
// changes.
bool CTestDefDlg::AddAtom(int row)
{
    if (m_Name->text().isEmpty()) {
        ShowEditorError("Please enter \"Test Atom\" name");
        return false;
    }
    CTestAtom atom;
    atom.SetIndex(static_cast<std::uint32_t>(row));
    atom.SetChannelLineGround(m_ChannelLineGround->isChecked() ? 1 : 0);
    atom.SetMinRate(Narrow<std::uint16_t>(FieldDigitsNumber(m_MinRate->text())));
    atom.SetMaxRate(Narrow<std::uint16_t>(FieldDigitsNumber(m_MaxRate->text())));
    atom.SetAttenuation(Narrow<std::uint8_t>(FieldDigitsNumber(m_Attenuation->text())));
    atom.SetDuration(Narrow<std::uint8_t>(FieldDigitsNumber(m_Duration->text())));
    atom.SetName(m_Name->text().toStdString());
    atom.SetRetryOnFail(m_RetryOnFail->isChecked() ? 1 : 0);
    atom.SetMaxRetries(m_RetryOnFail->isChecked() ? SelectedRetries() : 0);
    atom.SetDirection(m_Direction->currentText().contains(kGnToDut) ? 0 : 1);

    if (!m_Suite)
        m_Suite = std::make_unique<CTestSuite>();
    m_Suite->AddAtom(atom);
    m_AtomList->insertRow(row);
    m_AtomList->setItem(row, 0, new QTableWidgetItem(m_Name->text()));
    ResetAtomFields();
    return true;
}

bool CTestDefDlg::UpdateAtom(int row)
{
    CTestAtom* atom = m_Suite && row >= 0 ? m_Suite->GetAt(static_cast<std::size_t>(row)) : nullptr;
    if (!atom)
        return false;
    // Checked before the first setter, so a refused update leaves the atom as it was.
    if (m_Name->text().isEmpty()) {
        ShowEditorError("Please enter \"Test Atom\" name");
        return false;
    }
    atom->SetChannelLineGround(m_ChannelLineGround->isChecked() ? 1 : 0);
    atom->SetMinRate(Narrow<std::uint16_t>(FieldDigitsNumber(m_MinRate->text())));
    atom->SetMaxRate(Narrow<std::uint16_t>(FieldDigitsNumber(m_MaxRate->text())));
    atom->SetAttenuation(Narrow<std::uint8_t>(FieldDigitsNumber(m_Attenuation->text())));
    atom->SetDuration(Narrow<std::uint8_t>(FieldDigitsNumber(m_Duration->text())));
    const std::string name = m_Name->text().toStdString();
    // A change of letter case alone leaves the row's text as it was.
    const bool renamed = !EqualsIgnoreCase(atom->GetName(), name);
    atom->SetName(name);
    if (renamed)
        m_AtomList->setItem(row, 0, new QTableWidgetItem(m_Name->text()));
    atom->SetRetryOnFail(m_RetryOnFail->isChecked() ? 1 : 0);
    atom->SetMaxRetries(m_RetryOnFail->isChecked() ? SelectedRetries() : 0);
    atom->SetDirection(m_Direction->currentText().contains(kGnToDut) ? 0 : 1);
    ResetAtomFields();
    return true;
}

void CTestDefDlg::OnBnClickedAddUpdate()
{
    if (m_AddUpdate->text().contains(kUpdateText)) {
        // Taken before the update, because the same row is deselected afterwards.
        const int row = SelectedRow();
        if (UpdateAtom(row)) {
            m_Changed = true;
            m_AddUpdate->setText(kAddText);
            // Deselecting returns the dialog to adding and, through the selection handler, resets
            // m_ShownRow. Clicking the same row again then loads the atom afresh instead of being
            // taken for the row already shown.
            m_AtomList->selectionModel()->select(m_AtomList->model()->index(row, 0),
                                                 QItemSelectionModel::Deselect | QItemSelectionModel::Rows);
        }
        return;
    }
    if (AddAtom(m_AtomList->rowCount())) {
        m_Changed = true;
        // Removing the last atom switched these two buttons off, so the first one added must
        // switch them on again.
        m_Remove->setEnabled(true);
        m_Save->setEnabled(true);
    }
}

void CTestDefDlg::OnBnClickedRemove()
{
    const int row = SelectedRow();
    if (row < 0 || !m_Suite)
        return;
    // The row doubles as the suite position, so the atom and the table row must both go; otherwise
    // later rows would edit the wrong atoms.
    m_Suite->RemoveAt(row);
    m_Changed = true;
    // No row is selected afterwards: the view would otherwise select the removed row's neighbour.
    m_AtomList->selectionModel()->clear();
    m_AtomList->removeRow(row);
    if (m_AtomList->rowCount() == 0) {
        m_Remove->setEnabled(false);
        m_Save->setEnabled(false);
    }
    ResetAtomFields();
    // Settles the button's text and m_ShownRow by the selection as it stands after the removal.
    OnLvnItemchangedAtomList();
}

void CTestDefDlg::OnBnClickedSave()
{
    const TestDefinitionSave saved = SaveTestDefinition(m_Path, m_Suite.get(), m_StopOnFail->isChecked() ? 1 : 0);
    // Any other result keeps the dialog open with the edits intact. Closing with accept does not
    // pass through reject, so no question about unsaved changes follows.
    if (saved == TestDefinitionSave::Written || saved == TestDefinitionSave::NoTarget)
        accept();
}

void CTestDefDlg::reject()
{
    // m_Changed covers adding, updating, removing and the stop-on-fail box. Values typed into the
    // form but not yet added or updated are dropped without a question.
    if (m_Changed && !ConfirmWarning("The test suite has changes that are not saved. Close the Test Suite Editor and "
                                     "discard them?"))
        return;
    QDialog::reject();
}

void CTestDefDlg::OnBnClickedRetryOnFail()
{
    const bool retry = m_RetryOnFail->isChecked();
    m_MaxRetries->setEnabled(retry);
    // Switching retries on starts at 1; switching them off leaves the list blank, which
    // SelectedRetries reads as 0.
    m_MaxRetries->setCurrentIndex(retry ? 0 : -1);
}

namespace {

// Counts one level of range checks running inside one another.
class CheckLevel {
public:
    // The counter is the dialog's and is shared by all the checks, since one check can start
    // another. The destructor lowers it again on every way out, early returns included.
    explicit CheckLevel(int& depth) : m_Depth(depth) { ++m_Depth; }
    ~CheckLevel() { --m_Depth; }
    CheckLevel(const CheckLevel&) = delete;
    CheckLevel& operator=(const CheckLevel&) = delete;
    // The constructor has already counted the current level, so 16 nested checks run and the 17th
    // returns without touching a field.
    bool TooDeep() const { return m_Depth > kMaxCheckDepth; }

private:
    int& m_Depth;
};

}  // namespace

void CTestDefDlg::OnEnUpdateDuration()
{
    CheckField(m_Duration, kDurationHigh, kDefaultDuration, "Test duration is out of range");
}

void CTestDefDlg::OnEnUpdateAttenuation()
{
    CheckField(m_Attenuation, kAttenuationHigh, kDefaultAttenuation, "Attenuation is out of range");
}

// Refuses only values above the limit, because it runs at every keystroke: a lower limit of 5
// would reject the 1 that begins 120. An empty or refused field takes the fallback, and setting
// that starts this check once more, which then passes.
void CTestDefDlg::CheckField(QLineEdit* field, std::uint32_t high, const char* fallback, const char* message)
{
    const CheckLevel level(m_CheckDepth);
    if (level.TooDeep())
        return;
    const QString text = field->text();
    if (text.isEmpty()) {
        SetFieldText(field, fallback);
    } else if (FieldDigitsNumber(text) > high) {
        ShowEditorError(message);
        SetFieldText(field, fallback);
    }
}

// Checks the minimum, then lifts a maximum that lies below it: typing 150 with a maximum of 100
// makes the maximum 151. Equal rates are accepted.
void CTestDefDlg::OnEnUpdateMinRate()
{
    const CheckLevel level(m_CheckDepth);
    if (level.TooDeep())
        return;
    const QString text = m_MinRate->text();
    std::uint32_t minimum = 0;
    if (text.isEmpty()) {
        SetFieldText(m_MinRate, kDefaultMinRate);
    } else {
        minimum = FieldDigitsNumber(text);
        if (minimum > kMinRateHigh) {
            ShowEditorError("Minimum rate is out of range");
            SetFieldText(m_MinRate, kDefaultMinRate);
            // The default's number replaces the refused one, so the maximum below is compared with
            // what the field now shows.
            minimum = FieldDigitsNumber(std::string_view(kDefaultMinRate));
        }
    }
    // Read only now, because setting the minimum above runs this check again inside itself and may
    // already have raised the maximum. An empty maximum gets 0, which its own check lifts above
    // the minimum: 11 for a minimum of 10.
    const QString maximum = m_MaxRate->text();
    if (maximum.isEmpty())
        SetFieldText(m_MaxRate, "0");
    else if (FieldDigitsNumber(maximum) < minimum)
        SetFieldText(m_MaxRate, Decimal(std::uint64_t{minimum} + 1));
    else
        SetFieldText(m_MaxRate, Decimal(FieldDigitsNumber(maximum)));
}

// Corrects the maximum only and leaves the minimum alone: with a minimum of 10, typing 5 turns the
// field into 11 at once.
void CTestDefDlg::OnEnUpdateMaxRate()
{
    const CheckLevel level(m_CheckDepth);
    if (level.TooDeep())
        return;
    const QString text = m_MaxRate->text();
    std::uint32_t maximum = 0;
    if (text.isEmpty()) {
        SetFieldText(m_MaxRate, kDefaultMaxRate);
    } else {
        maximum = FieldDigitsNumber(text);
        // Drops leading zeros but keeps a lone 0: with a minimum of 0, 007 becomes 7.
        if (text.startsWith(u'0') && text.size() > 1)
            SetFieldText(m_MaxRate, Decimal(maximum));
        // No message; the typed number stays the maximum for the check below.
        if (maximum > kMaxRateHigh)
            SetFieldText(m_MaxRate, Decimal(kMaxRateHigh));
    }
    const QString minimum = m_MinRate->text();
    if (!minimum.isEmpty() && FieldDigitsNumber(minimum) > maximum)
        SetFieldText(m_MaxRate, Decimal(std::uint64_t{FieldDigitsNumber(minimum)} + 1));
}

void CTestDefDlg::OnLvnItemchangedAtomList()
{
    const QModelIndex current = m_AtomList->selectionModel()->currentIndex();
    const bool selectedAndFocused =
        current.isValid() && m_AtomList->selectionModel()->isRowSelected(current.row(), QModelIndex());
    // While a click is being handled the current row and the selected row can differ for a moment;
    // that counts as no selection until the second signal arrives.
    if (!selectedAndFocused) {
        m_ShownRow = -1;
        m_AddUpdate->setText(kAddText);
        return;
    }
    // One click can bring two signals. Loading the atom again for the same row would overwrite
    // values the operator has begun to change.
    if (current.row() == m_ShownRow)
        return;
    m_ShownRow = current.row();
    m_AddUpdate->setText(kUpdateText);
    ShowAtom(current.row());
}

// The header, labelled "New Atom", works as a button that leaves the selected atom. Values typed
// but not yet applied are replaced by the defaults.
void CTestDefDlg::OnHdnItemclickAtomList()
{
    m_AtomList->selectionModel()->clear();
    m_ShownRow = -1;
    m_AddUpdate->setText(kAddText);
    ResetAtomFields();
}

void CTestDefDlg::SetFieldText(QLineEdit* field, const QString& text)
{
    // Calling setText moves the cursor to the end and clears the undo history even for an equal
    // text, so an unchanged field is left alone.
    if (field->text() != text)
        field->setText(text);
}

// Gives the topmost selected row, or -1 when none is selected; callers treat -1 as nothing to do.
int CTestDefDlg::SelectedRow() const
{
    const QModelIndexList rows = m_AtomList->selectionModel()->selectedRows();
    int first = -1;
    for (const QModelIndex& index : rows)
        if (first < 0 || index.row() < first)
            first = index.row();
    return first;
}

void CTestDefDlg::SelectRetries(std::uint32_t retries)
{
    // No entry for the number: the selection stays.
    const int entry = m_MaxRetries->findText(Decimal(retries));
    if (entry >= 0)
        m_MaxRetries->setCurrentIndex(entry);
}

std::uint32_t CTestDefDlg::SelectedRetries() const
{
    // The blank list, position -1, stands for no retries.
    return m_MaxRetries->currentIndex() < 0 ? 0 : FieldDigitsNumber(m_MaxRetries->currentText());
}
