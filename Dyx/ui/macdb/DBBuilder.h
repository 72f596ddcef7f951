#pragma once
// The MAC database builder: writes the MAC database (one record per device: status, MAC
// address and device password) from a start address, a device count and an increment, keeps
// the next free start address in NextMACAddr.txt, and shows a database in DB View.
//
// Each record's password is the device password of its MAC under the line key
// (CDevicePasswordGenerator), so the station can reproduce a personalised device's DAK
// password from its MAC; without a usable key file nothing is built. A database that already
// holds records is replaced only when the operator agrees, after being told how many records
// it holds and how many of them were handed out. Opening the dialog creates no file.

#include <QDialog>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

class CDevicePasswordGenerator;
class QAbstractSpinBox;
class QCheckBox;
class QLineEdit;
class QPushButton;

// The database text of a build: for record i (from 0) "0", TAB, the prefix followed by
// low + i × increment (modulo 2^32) as eight upper-case hex digits, TAB, the device password
// of that address, CR LF. The prefix is four hex digits.
std::string BuildMacDatabaseText(std::string_view prefix, std::uint32_t low, std::uint32_t count,
                                 std::uint32_t increment, const CDevicePasswordGenerator& generator);

// Why the station would refuse a record of a build (the MAC database's own check of a record's
// MAC, or a reserved address), naming the first such record and its address; none when it
// takes them all. A build writes nothing then: the station would stop at that record.
std::optional<std::string> RefusedRecordOfRange(std::string_view prefix, std::uint32_t low, std::uint32_t count,
                                                std::uint32_t increment);

class CDBBuilder final : public QDialog {
    Q_OBJECT

public:
    static constexpr std::uint32_t kMaxDevices = 10000;
    static constexpr std::uint32_t kMaxIncrement = 10;

    // Reads NextMACAddr.txt of the configuration folder for the start address and the
    // database path; creates nothing.
    explicit CDBBuilder(QWidget* parent = nullptr);

    // True once this dialog has written a database file (whether or not NextMACAddr.txt could
    // be written after it): the station then has to read the database afresh.
    bool BuildDone() const { return m_BuildDone; }

    void OnBnClickedBuildAndView();
    void OnBnClickedView();
    void OnBnClickedBrowse();
    void OnBnClickedAbout();

    // Removes every ':' from `text`; 1 when exactly 12 characters remain, each a digit or an
    // upper-case letter A to F, else 0.
    static int IsMacText(std::string& text);

    // Writes NextMACAddr.txt: line 1 the prefix and nextLow as eight hex digits, CR LF; line 2
    // the database path, no line end. The start address field shows the same 12 digits. A
    // file that cannot be written is reported with the next free address; the result is
    // then false.
    bool WriteNextMacAddress(std::uint32_t nextLow, const std::string& prefix);

private:
    void OnInitDialog();
    void OnEnChangeDeviceCount();
    void OnEnChangeIncrement();
    // Asks before a database with records is replaced, or when the start lies below the next
    // free address of NextMACAddr.txt; true to go on.
    bool ConfirmReplace(const std::string& path, const std::string& start);

    QLineEdit* m_DatabasePath = nullptr;   // 1054
    QPushButton* m_Browse = nullptr;       // 1061
    QLineEdit* m_StartAddress = nullptr;   // 1056
    QAbstractSpinBox* m_DeviceCount = nullptr;  // 1058 with its spin 1059
    QAbstractSpinBox* m_Increment = nullptr;    // 1066 with its spin 1067
    QPushButton* m_BuildAndView = nullptr; // 1062
    QPushButton* m_View = nullptr;         // 1063
    QPushButton* m_About = nullptr;        // 1064
    QCheckBox* m_GenerateDek = nullptr;    // 1159
    QPushButton* m_Close = nullptr;        // 1069

    // Set by a build, cleared by the next view.
    bool m_Built = false;
    bool m_BuildDone = false;
};
