/*
 * Runs the MAC database builder's dialog: from a starting address, a device count and an increment
 * it works out a range of addresses, gives each a generated password and writes them as one text
 * file. A build checks its input first, then loads the key, asks about replacing, makes the text
 * in memory and replaces the file. Afterwards it stores the next free address in the configuration
 * folder, where a later dialog and ConfirmReplace read it, and opens the view. m_Built links the
 * two buttons: a build sets it, and closing the view clears it.
 */
#include "Dyx/ui/macdb/DBBuilder.h"

#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <optional>

#include "Dyx/executive/devices/DevicePassword.h"
#include "Dyx/executive/macdb/DatabaseModule.h"
#include "Dyx/ui/macdb/DBAboutDlg.h"
#include "Dyx/ui/macdb/DBBuilderFiles.h"
#include "Dyx/ui/macdb/DBView2.h"
#include "Dyx/ui/widgets/EditorSupport.h"
#include "Dyx/ui/widgets/FileDialogs.h"
#include "common/config/ConfigFolder.h"
#include "common/runtime/DyxError.h"
#include "common/values/MacAddr.h"
#include "common/values/TextLines.h"
#include "platform/dialogs/MessageBox.h"
#include "platform/files/RecordFile.h"
#include "platform/files/ReplaceFile.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kAppCaption = "Dyx";
constexpr const char* kNoFileName = "ERROR: Database filename not supplied";
// Twenty-seven blanks follow the first line of the two range messages.
const std::string kBlanks(27, ' ');
// A database carries its devices' passwords: a new one is kept from other users.
constexpr unsigned kDatabaseMode = 0660;

// The builder's own boxes, captioned "Dyx" (its errors and warnings use the editors' boxes).
void ShowAppMessage(const std::string& text)
{
    ShowMessageBox(text, kAppCaption, MessageButtons::Ok, MessageIcon::Warning);
}

bool AskYesNo(const std::string& text)
{
    return ShowMessageBox(text, kAppCaption, MessageButtons::YesNo, MessageIcon::None) == MessageAnswer::Yes;
}

std::string Text(const QLineEdit* edit) { return edit->text().toStdString(); }

std::string WithoutCommas(std::string text)
{
    std::erase(text, ',');
    return text;
}

// Commas go in from the right, so the positions still to come stay valid: for 1234567 one is
// inserted at 4 and then one at 1, giving 1,234,567. A number of three digits or fewer gets none.
std::string WithThousands(std::uint64_t value)
{
    std::string digits = std::to_string(value);
    for (std::size_t at = digits.size(); at > 3; at -= 3)
        digits.insert(at - 3, ",");
    return digits;
}

std::string NextMacAddrPath(const std::string& folder)
{
    return folder.empty() ? std::string() : folder + "/" + dbbuilder::kNextMacAddrFileName;
}

// A digits-only edit with the arrows of a spin control: the arrows step the number in the
// edit within the control's range, writing it with or without thousands separators. The edit
// itself may hold any digits text, even an empty one; the dialog's change rules keep it in
// range. Not CDigitsSpinField: the arrows stop at the ends instead of wrapping, and the
// separators they write may stay in the text.
class CSpinEdit final : public QAbstractSpinBox {
public:
    CSpinEdit(std::uint32_t minimum, std::uint32_t maximum, bool thousands, QWidget* parent)
        : QAbstractSpinBox(parent), m_Minimum(minimum), m_Maximum(maximum), m_Thousands(thousands)
    {
        setAccelerated(false);
        setButtonSymbols(QAbstractSpinBox::UpDownArrows);
        // Typed text and text set by the program both pass here, so the arrows step from the
        // number shown: 1,234 gives position 1234. A number outside the range is clamped, and an
        // empty edit keeps the last position to step from.
        connect(lineEdit(), &QLineEdit::textChanged, this, [this](const QString& text) {
            m_LastText = text;
            const std::string digits = WithoutCommas(text.toStdString());
            if (!digits.empty())
                m_Position = static_cast<std::uint32_t>(
                    std::clamp<std::uint64_t>(FieldDigitsNumber(digits), m_Minimum, m_Maximum));
        });
    }

    QLineEdit* Edit() const { return lineEdit(); }
    std::string Digits() const { return WithoutCommas(lineEdit()->text().toStdString()); }
    void SetText(const std::string& text) { lineEdit()->setText(QString::fromStdString(text)); }

    // Typed characters are digits only; the separators the arrows wrote may stay or go.
    QValidator::State validate(QString& input, int& /*pos*/) const override
    {
        // Commas are compared with those of the text before the edit, which m_LastText holds: in
        // 1,234 the comma may stay or be deleted, but a second one can't be typed. Empty text
        // passes too, so that the field can be cleared and typed afresh.
        qsizetype commas = 0;
        for (QChar c : input) {
            if (c == u',')
                ++commas;
            else if (c < u'0' || c > u'9')
                return QValidator::Invalid;
        }
        return commas > m_LastText.count(u',') ? QValidator::Invalid : QValidator::Acceptable;
    }

    void stepBy(int steps) override
    {
        // Signed 64-bit arithmetic lets a step go below zero before the clamp: from 5, ten steps
        // down give -5 and then the minimum 1, where unsigned arithmetic would wrap to a huge
        // number and land on the maximum.
        const std::int64_t next = std::clamp<std::int64_t>(std::int64_t{m_Position} + steps, m_Minimum, m_Maximum);
        const auto value = static_cast<std::uint64_t>(next);
        SetText(m_Thousands ? WithThousands(value) : std::to_string(value));
        lineEdit()->selectAll();
    }

    QSize sizeHint() const override
    {
        QSize hint = QAbstractSpinBox::sizeHint();
        hint.setWidth(std::max(hint.width(), fontMetrics().horizontalAdvance("10,000") + 48));
        return hint;
    }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    StepEnabled stepEnabled() const override
    {
        StepEnabled enabled = StepNone;
        if (m_Position < m_Maximum)
            enabled |= StepUpEnabled;
        if (m_Position > m_Minimum)
            enabled |= StepDownEnabled;
        return enabled;
    }

private:
    std::uint32_t m_Minimum;
    std::uint32_t m_Maximum;
    bool m_Thousands;
    std::uint32_t m_Position = 1;
    QString m_LastText;
};

// The cast is unchecked: it holds for m_DeviceCount and m_Increment because the constructor makes
// both as CSpinEdit.
CSpinEdit* AsSpin(QAbstractSpinBox* box) { return static_cast<CSpinEdit*>(box); }

// A text field that never turns 0 into anything but 1 and never holds more than `maximum`.
void KeepInRange(CSpinEdit* spin, std::uint32_t maximum)
{
    // An empty edit is left alone so that the user can clear it before typing; the build refuses
    // it later. With a maximum of 100, 250 becomes 100. SetText fires the change handler again,
    // which finds a value in range and stops there.
    const std::string digits = spin->Digits();
    if (digits.empty())
        return;
    const std::uint64_t value = FieldDigitsNumber(digits);
    if (value > maximum)
        spin->SetText(std::to_string(maximum));
    else if (value == 0)
        spin->SetText("1");
}

}  // namespace

// Walks the same addresses as BuildMacDatabaseText, so a record that would be refused is found
// before a file is touched. The first one ends the search, and its message counts records from 1.
// The result nullopt means that the whole range passes, as it does for a count of 0.
std::optional<std::string> RefusedRecordOfRange(std::string_view prefix, std::uint32_t low, std::uint32_t count,
                                                std::uint32_t increment)
{
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::string mac = dbbuilder::RecordAddress(prefix, low + i * increment);
        std::string why;
        if (const char* check = RefusedRecordMac(mac))
            why = std::string("Illegal MAC Address Detected ( ") + check + " )";
        else if (IsReservedMacAddress(mac))
            why = "Reserved MAC address(" + mac + ") can't be updated";
        else
            continue;
        return "ERROR: The station would refuse record " + std::to_string(i + 1) + " of this range, MAC address " +
               mac + ": " + why +
               ".\nNothing was built: choose another Starting MAC Address, # Devices or Increment Level.";
    }
    return std::nullopt;
}

std::string BuildMacDatabaseText(std::string_view prefix, std::uint32_t low, std::uint32_t count,
                                 std::uint32_t increment, const CDevicePasswordGenerator& generator)
{
    std::string out;
    // With a 12-digit address the fixed parts of a line take 17 bytes (2 + 12 + 1 + 2), which
    // leaves 21 for the password. The figure just saves reallocations; a longer password still
    // fits.
    out.reserve(static_cast<std::size_t>(count) * 38);
    std::string password;
    for (std::uint32_t i = 0; i < count; ++i) {
        // Unsigned arithmetic: the low part wraps modulo 2^32, the prefix never changes.
        const std::string mac = dbbuilder::RecordAddress(prefix, low + i * increment);
        generator.GenerateDevicePassword(CMAC_ADDR(mac), password);
        out += "0\t";
        out += mac;
        out += '\t';
        out += password;
        out += "\r\n";
    }
    return out;
}

CDBBuilder::CDBBuilder(QWidget* parent) : QDialog(parent)
{
    setObjectName("DBBuilder");
    setWindowTitle("Varrow Kelmin VI Vuroruv");
    // No close on the title bar: the dialog ends through Close.
    TurnOffTitleBarClose(*this);

    auto* details = new QGroupBox("Details", this);
    details->setObjectName("Details");

    m_DatabasePath = new QLineEdit(details);
    m_DatabasePath->setObjectName("DatabasePath");
    m_DatabasePath->setMinimumWidth(440);
    m_Browse = MakeEditorButton("Browse", "Browse", details);

    m_StartAddress = new QLineEdit(details);
    m_StartAddress->setObjectName("StartAddress");
    m_StartAddress->setMaxLength(12);
    // IsMacText takes capitals alone, so typed hex letters are raised at once. setText runs this
    // handler again, but the text is then already upper case and it stops. The cursor is put back
    // because setText moves it to the end.
    connect(m_StartAddress, &QLineEdit::textChanged, this, [this](const QString& text) {
        const QString upper = text.toUpper();
        if (upper != text) {
            const int cursor = m_StartAddress->cursorPosition();
            m_StartAddress->setText(upper);
            m_StartAddress->setCursorPosition(cursor);
        }
    });

    m_DeviceCount = new CSpinEdit(1, kMaxDevices, true, details);
    m_DeviceCount->setObjectName("DeviceCount");
    m_Increment = new CSpinEdit(1, kMaxIncrement, false, details);
    m_Increment->setObjectName("Increment");
    connect(AsSpin(m_DeviceCount)->Edit(), &QLineEdit::textChanged, this, [this] { OnEnChangeDeviceCount(); });
    connect(AsSpin(m_Increment)->Edit(), &QLineEdit::textChanged, this, [this] { OnEnChangeIncrement(); });

    auto* grid = new QGridLayout(details);
    grid->addWidget(new QLabel("Database name", details), 0, 0);
    grid->addWidget(m_DatabasePath, 0, 1, 1, 2);
    grid->addWidget(m_Browse, 0, 3);
    grid->addWidget(new QLabel("Starting MAC Address", details), 1, 0);
    grid->addWidget(m_StartAddress, 1, 1);
    grid->addWidget(new QLabel("# Devices", details), 2, 0);
    grid->addWidget(m_DeviceCount, 2, 1, Qt::AlignLeft);
    grid->addWidget(new QLabel("Increment Level", details), 3, 0);
    grid->addWidget(m_Increment, 3, 1, Qt::AlignLeft);
    grid->setColumnStretch(2, 1);

    m_GenerateDek = new QCheckBox("Generate DEK", this);
    m_GenerateDek->setObjectName("GenerateDek");
    m_GenerateDek->hide();

    m_BuildAndView = MakeEditorButton("Build and View", "BuildAndView", this);
    m_View = MakeEditorButton("View", "View", this);
    m_About = MakeEditorButton("About", "About", this);
    m_About->hide();
    m_About->setEnabled(false);
    m_Close = MakeEditorButton("Close", "Close", this);

    connect(m_Browse, &QPushButton::clicked, this, [this] { OnBnClickedBrowse(); });
    connect(m_BuildAndView, &QPushButton::clicked, this, [this] { OnBnClickedBuildAndView(); });
    connect(m_View, &QPushButton::clicked, this, [this] { OnBnClickedView(); });
    connect(m_About, &QPushButton::clicked, this, [this] { OnBnClickedAbout(); });
    connect(m_Close, &QPushButton::clicked, this, [this] { done(0); });

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_BuildAndView);
    buttons->addWidget(m_View);
    buttons->addWidget(m_About);
    buttons->addStretch();
    buttons->addWidget(m_Close);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(details);
    layout->addWidget(m_GenerateDek);
    layout->addLayout(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    OnInitDialog();
}

void CDBBuilder::OnInitDialog()
{
    m_GenerateDek->setChecked(true);
    AsSpin(m_Increment)->SetText("1");
    AsSpin(m_DeviceCount)->SetText("1");
    AsSpin(m_DeviceCount)->SetText("20");

    // Only read here: the database is not created before a build.
    const std::string folder = GetConfigurationFolder();
    const std::optional<std::string> text =
        folder.empty() ? std::nullopt : dbbuilder::ReadTextFile(NextMacAddrPath(folder));
    // Without a readable file of the next address the dialog starts with zeros and no database
    // name, and a build is refused until a name is given.
    if (!text) {
        m_StartAddress->setText("000000000000");
        m_DatabasePath->clear();
        return;
    }
    const dbbuilder::NextMacAddrText next = dbbuilder::ParseNextMacAddrText(*text);
    // An address longer than 12 characters is replaced by the default, since the field would cut
    // it to a different one. A shorter one is shown as it stands and fails IsMacText at the build.
    m_StartAddress->setText(QString::fromStdString(
        next.m_StartAddress.size() > 12 ? std::string(dbbuilder::kDefaultStartAddress) : next.m_StartAddress));
    // A stored name without a slash isn't used, not even as a file name: for units.db the field
    // gets the usual database file in the configuration folder.
    const std::string path = next.m_DatabasePath.find('/') == std::string::npos
                                 ? folder + "/" + kMacDatabaseFileName
                                 : next.m_DatabasePath;
    m_DatabasePath->setText(QString::fromStdString(path));
}

void CDBBuilder::OnEnChangeDeviceCount()
{
    KeepInRange(AsSpin(m_DeviceCount), kMaxDevices);
}

void CDBBuilder::OnEnChangeIncrement()
{
    KeepInRange(AsSpin(m_Increment), kMaxIncrement);
}

// Strips the colons from the caller's own string, also when the answer is 0, so the caller goes on
// with bare digits: 00:1A:2B:3C:4D:5E becomes 001A2B3C4D5E and gives 1. Lower-case hex is refused.
int CDBBuilder::IsMacText(std::string& text)
{
    std::erase(text, ':');
    if (text.size() != 12)
        return 0;
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); })
               ? 1
               : 0;
}

void CDBBuilder::OnBnClickedBuildAndView()
{
    std::string path = Text(m_DatabasePath);
    // Trailing slashes go first, so that a lone slash becomes empty and is refused below as no
    // name.
    while (!path.empty() && path.back() == '/')
        path.pop_back();
    if (path.empty()) {
        ShowEditorError(kNoFileName);
        m_DatabasePath->setFocus();
        return;
    }
    const std::string countText = AsSpin(m_DeviceCount)->Digits();
    const std::string incrementText = AsSpin(m_Increment)->Digits();
    if (countText.empty() || incrementText.empty()) {
        ShowEditorError("ERROR: No of Devices/Increment level is not Entered.");
        return;
    }
    // A name without .db is tested for being a folder before the ending is added: for a folder
    // /data/units the build would otherwise quietly write /data/units.db beside it. The completed
    // path goes back to the field because WriteNextMacAddress and OnBnClickedView read it from
    // there.
    if (!text::Contains(path, ".db")) {
        std::error_code ec;
        if (fs::is_directory(path, ec)) {
            ShowEditorError("ERROR: Entered input path is Directory, Please provide File name.");
            return;
        }
        path += ".db";
        m_DatabasePath->setText(QString::fromStdString(path));
    }
    if (path.starts_with(".db") || text::Contains(path, "/.db")) {
        ShowEditorError("ERROR: File name is not Entered.");
        return;
    }
    std::string start = Text(m_StartAddress);
    // Past this check start holds 12 capital hex digits without colons, which the slicing and the
    // dereferenced MacTextValue below rely on.
    if (IsMacText(start) == 0) {
        ShowAppMessage("ERROR: Invalid or no MAC Address supplied." + kBlanks + "\n" +
                       "Please enter a 12-digit HexaDecimal Number {0-F}");
        m_StartAddress->setFocus();
        return;
    }
    if (IsReservedMacAddress(start)) {
        ShowEditorError("Reserved MAC address(0x" + start + ") is supplied. Please provide non-default values");
        m_DeviceCount->setFocus();
        return;
    }
    const std::uint64_t count = FieldDigitsNumber(countText);
    if (count > kMaxDevices) {
        ShowAppMessage("ERROR: Invalid no of MAC address supplied." + kBlanks + "\n" +
                       "Please enter a value between {1-10000}.");
        m_DeviceCount->setFocus();
        return;
    }
    // The cap is applied in 64 bits, before the cast, so a huge number can't lose its high bits
    // and turn into a small increment.
    const auto increment =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(FieldDigitsNumber(incrementText), kMaxIncrement));
    // The address is split into a fixed prefix and a 32-bit counter: 001A2B3C4D5E gives prefix
    // 001A and low 0x2B3C4D5E.
    const std::string prefix = start.substr(0, 4);
    const auto low = static_cast<std::uint32_t>(*dbbuilder::MacTextValue(start) & 0xFFFFFFFFu);
    if (std::optional<std::string> refused =
            RefusedRecordOfRange(prefix, low, static_cast<std::uint32_t>(count), increment)) {
        ShowEditorError(*refused);
        m_StartAddress->setFocus();
        return;
    }

    // Every record's password comes from the line key: without it nothing is built.
    std::optional<CDevicePasswordGenerator> generator;
    try {
        generator.emplace(CDevicePasswordGenerator::FromConfigurationFolder());
    } catch (const CDyxError& e) {
        ShowEditorError("ERROR: The MAC database cannot be built without the device password key.\n" +
                        e.GetMessage());
        return;
    }

    if (!ConfirmReplace(path, start))
        return;

    // The whole text is made before the lock is taken, which keeps the time under the lock down to
    // the replacing.
    const std::string contents =
        BuildMacDatabaseText(prefix, low, static_cast<std::uint32_t>(count), increment, *generator);

    platform::ReplaceFileResult written;
    {
        // The station marks records under the file's lock; holding it while the file is
        // replaced keeps a record from being marked in the old file meanwhile. The GUI does
        // not wait for it: a lock that another program holds refuses the build.
        std::unique_ptr<platform::IRecordFile> held;
        std::shared_ptr<platform::IRecordFiles> files = platform::SystemRecordFiles();
        if (files->IsRegularFile(path)) {
            int error = 0;
            held = files->OpenReadWrite(path, error);
            const int locked = held ? held->TryLockExclusive() : 0;
            // Just a lock held elsewhere stops the build. If the file can't be opened, held is
            // null and locked stays 0; if locking fails with another error, held is dropped. Both
            // cases go on to the replacing without a lock.
            if (locked == EWOULDBLOCK) {
                ShowEditorError("ERROR: The database " + path +
                                " is held by another program.\nNothing was built: try again once it is free.");
                return;
            }
            if (locked != 0)
                held.reset();
        }
        // held lives until the end of this block, so it covers the replacing and is gone before
        // the view opens.
        written = platform::ReplaceFileContents(path, contents, kDatabaseMode);
    }
    if (!written) {
        ShowAppMessage(std::string(written.m_SystemError == ENOENT ? "ERROR: File not found" : kNoFileName) + "\n" +
                       written.m_Message);
        m_DatabasePath->setFocus();
        return;
    }
    // Set before OnBnClickedView, which would otherwise ask whether to build and come back here.
    m_Built = true;
    m_BuildDone = true;
    // The next start is one increment past the last record: from low 0x100, 20 devices with
    // increment 2 end at 0x126, and 0x128 is stored. The result is ignored because the database
    // exists either way and can be viewed.
    WriteNextMacAddress(static_cast<std::uint32_t>(low + static_cast<std::uint32_t>(count) * increment), prefix);
    OnBnClickedView();
}

bool CDBBuilder::ConfirmReplace(const std::string& path, const std::string& start)
{
    std::string question;
    std::error_code ec;
    const bool exists = fs::exists(path, ec);
    const std::uintmax_t size = exists ? fs::file_size(path, ec) : 0;
    // An empty file has no records to lose and raises no question here. A size that can't be read
    // counts as content, so the user is asked before such a file is replaced.
    if (exists && (ec || size > 0)) {
        if (std::optional<std::string> text = dbbuilder::ReadTextFile(path)) {
            const dbbuilder::MacDbCounts counts = dbbuilder::CountMacDbRecords(*text);
            question = "The database " + path + " already holds " + std::to_string(counts.m_Records) +
                       " records, " + std::to_string(counts.m_Used) +
                       " of them used.\nReplacing it gives their MAC addresses and passwords out again.";
        } else {
            question = "The database " + path +
                       " already exists and cannot be read, so its used records cannot be counted.\n"
                       "Replacing it may give their MAC addresses and passwords out again.";
        }
    }

    // Read afresh, not kept from OnInitDialog, because a build since then may have moved the
    // address on.
    const std::optional<std::string> nextText = dbbuilder::ReadTextFile(NextMacAddrPath(GetConfigurationFolder()));
    if (nextText) {
        const std::string next = dbbuilder::ParseNextMacAddrText(*nextText).m_StartAddress;
        const std::optional<std::uint64_t> nextValue = dbbuilder::MacTextValue(next);
        // Whole addresses are compared, so a smaller prefix counts as below too. A start equal to
        // the stored one is the usual follow-on build and passes, and a stored text that gives no
        // number raises no question. start must have passed IsMacText, as its value is
        // dereferenced unchecked.
        if (nextValue && *dbbuilder::MacTextValue(start) < *nextValue) {
            if (!question.empty())
                question += "\n\n";
            question += "The starting MAC address " + start + " lies below the next free address " + next +
                        " of NextMACAddr.txt: devices may already carry addresses of this build.";
        }
    }
    if (question.empty())
        return true;
    question += exists ? "\n\nReplace the database?" : "\n\nBuild the database?";
    return ConfirmWarning(question);
}

bool CDBBuilder::WriteNextMacAddress(std::uint32_t nextLow, const std::string& prefix)
{
    const std::string next = dbbuilder::RecordAddress(prefix, nextLow);
    // The field gets the next address before the file is tried, so another build in this dialog
    // goes on from there even when the file can't be written.
    m_StartAddress->setText(QString::fromStdString(next));
    const std::string file = NextMacAddrPath(GetConfigurationFolder());
    platform::ReplaceFileResult written;
    if (file.empty())
        written.m_Message = "the configuration folder is not available";
    else
        written = platform::ReplaceFileContents(file, dbbuilder::FormatNextMacAddrText(next, Text(m_DatabasePath)));
    if (written)
        return true;
    ShowEditorError(std::string("The MAC database was built, but ") + dbbuilder::kNextMacAddrFileName +
                    " could not be written: " + written.m_Message + "\nThe next free starting MAC address is " +
                    next + ": start the next build there.");
    return false;
}

void CDBBuilder::OnBnClickedView()
{
    const std::string path = Text(m_DatabasePath);
    if (path.empty()) {
        ShowAppMessage(kNoFileName);
        m_DatabasePath->setFocus();
        return;
    }
    // m_Built stands for a build not yet viewed. Without it a Yes starts the build, which opens
    // the view itself when it succeeds, so this call returns without opening a second one.
    if (!m_Built) {
        if (AskYesNo("File " + path + " \nHas not been built using this starting MAC Address.\n\nBuild it now?"))
            OnBnClickedBuildAndView();
        return;
    }
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) {
        if (AskYesNo("ERROR: File " + path + " not found\nCreate?"))
            OnBnClickedBuildAndView();
        return;
    }
    DBView2 view(path, this);
    view.exec();
    // exec returns when the view closes; clearing the flag here makes the next click on View ask
    // about a build first.
    m_Built = false;
}

void CDBBuilder::OnBnClickedBrowse()
{
    FileDialogRequest request;
    request.m_Kind = FileDialogKind::Open;
    const std::string folder = GetConfigurationFolder();
    request.m_InitialName = folder.empty() ? std::string(kMacDatabaseFileName) : folder + "/" + kMacDatabaseFileName;
    request.m_Filter = "Database Files (*.db)|*.db||";
    request.m_DefaultExtension = "db";
    request.m_PromptToCreate = true;
    const std::string chosen = GetFileDialogs()->Choose(request);
    // An empty answer leaves the name already in the field.
    if (!chosen.empty())
        m_DatabasePath->setText(QString::fromStdString(chosen));
}

void CDBBuilder::OnBnClickedAbout()
{
    DBAboutDlg about(this);
    about.exec();
}
