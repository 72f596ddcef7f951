/*
 * Gives a configuration test an empty folder on disk and publishes it through the DYX_DOCUMENTS
 * environment variable for as long as the folder object lives. A test fills a record, has it
 * written below that folder, reads it back and hands both records to the comparison, which reports
 * differences as test failures. The variable belongs to the whole process, so the helpers count on
 * one folder object being alive at a time.
 */
#pragma once
// Shared by the configuration tests: a fresh temporary folder set as the documents folder,
// small file helpers and a filled configuration record.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "common/config/ConfigRecords.h"
#include "support/process/FatalCleanup.h"

namespace configtest {

// Owns the directory: the destructor deletes it with its contents, so files a test leaves behind
// need no cleanup of their own.
class TempFolder {
public:
    TempFolder()
    {
        // mkdtemp overwrites the six X characters in place with a unique suffix, so the pattern
        // has to be a writable string and not a literal.
        std::string pattern = (std::filesystem::temp_directory_path() / "dyx-lorvane-XXXXXX").string();
        m_Path = ::mkdtemp(pattern.data());
        ::setenv("DYX_DOCUMENTS", m_Path.c_str(), 1);
        testsupport::RemoveAtFatalExit(m_Path);
    }
    ~TempFolder()
    {
        // With an error_code a failed removal is stored instead of thrown; an exception leaving
        // the destructor would end the test process.
        std::error_code ec;
        std::filesystem::remove_all(m_Path, ec);
        // Withdrawn after the removal, so the path stays registered while its files may still
        // exist.
        testsupport::ForgetAtFatalExit(m_Path);
        ::unsetenv("DYX_DOCUMENTS");
    }
    // A copy would hold the same path, and the first of the two destroyed would delete the
    // directory under the other.
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& Path() const { return m_Path; }
    std::string operator/(const std::string& name) const { return (m_Path / name).string(); }

private:
    std::filesystem::path m_Path;
};

inline void WriteFile(const std::string& path, const std::string& text)
{
    // Binary mode keeps line breaks exactly as given, and truncation drops earlier contents.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

inline std::string ReadFile(const std::string& path)
{
    // A file that cannot be opened gives an empty string, just as an empty file does.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Every field set, flags 0 or 1, numbers not negative, both records present.
inline COperationParameters FilledRecord()
{
    COperationParameters p;
    // Differs from the 2.2.108 the writer is expected to put out, so a test can see that the
    // record's own version is not used.
    p.Version = "1.0";
    p.DutDefaultPowerState = "ON";
    p.SynchronizeGnFwToDut = 1;
    p.VerifySDRAMType = 0;
    p.ValidatePowerLineZeroCross = 1;
    p.KZTW = 0;
    p.UpdateLibrary = "";
    p.TestDefinitionFilePath = "/srv/dyx/TestDefinition_VKT2490.xml";
    p.MacDbFilePath = "/srv/dyx/MacDB.db";
    p.GoldenNodeAdapterName = "eth1";
    p.DutAdapterName = "eth2";
    p.GoldenNodeNIC_Adapter_PhysicalAddress = "02:e3:d7:10:00:01";
    p.DutNIC_Adapter_PhysicalAddress = "02:e3:d7:10:00:02";
    p.DutIntermMacAddr = "02:E3:D7:12:34:56";
    // Holds characters that XML must escape: & becomes &amp; and the angle brackets become &lt;
    // and &gt;.
    p.DyxHardwareType = "Bench & Co <2>";
    p.ModifyDyxConfig = 1;
    p.GoldenNodeDeviceType = "VKT2490";
    p.DutDeviceType = "VKT2490";
    p.DutDeviceDescription = "";
    p.AVLNJoinTimeout = 45;
    p.AttenuatorComPort = "/dev/ttyUSB0";
    p.AttenuatorCommandDelay = 10;
    p.ACSDeviceManufacturingFileName = "acs_feed";
    p.ACSDeviceManufacturingMD5FileName = "acs_feed.md5";
    p.LogFile = "/srv/dyx/TestResultLog.xml";
    p.Continous = 1;
    // Edit off and generation on are the reverse of the reader's defaults, so a lost value shows
    // up in the comparison.
    p.NetworkPassword = std::make_unique<CNetworkPassword>(0, 1, "usepib");
    p.LabelPrinting = std::make_unique<CLabelPrinting>("Zebra", "/srv/dyx/label.prn", "", "Rev B");
    return p;
}

// Every field but Version compared, the two records included.
inline void ExpectSameRecord(const COperationParameters& a, const COperationParameters& b)
{
    EXPECT_EQ(a.DutDefaultPowerState, b.DutDefaultPowerState);
    EXPECT_EQ(a.TestDefinitionFilePath, b.TestDefinitionFilePath);
    EXPECT_EQ(a.MacDbFilePath, b.MacDbFilePath);
    EXPECT_EQ(a.UpdateLibrary, b.UpdateLibrary);
    EXPECT_EQ(a.GoldenNodeAdapterName, b.GoldenNodeAdapterName);
    EXPECT_EQ(a.DutAdapterName, b.DutAdapterName);
    EXPECT_EQ(a.GoldenNodeNIC_Adapter_PhysicalAddress, b.GoldenNodeNIC_Adapter_PhysicalAddress);
    EXPECT_EQ(a.DutNIC_Adapter_PhysicalAddress, b.DutNIC_Adapter_PhysicalAddress);
    EXPECT_EQ(a.GoldenNodeDeviceType, b.GoldenNodeDeviceType);
    EXPECT_EQ(a.DutDeviceType, b.DutDeviceType);
    EXPECT_EQ(a.DutDeviceDescription, b.DutDeviceDescription);
    EXPECT_EQ(a.ACSDeviceManufacturingFileName, b.ACSDeviceManufacturingFileName);
    EXPECT_EQ(a.ACSDeviceManufacturingMD5FileName, b.ACSDeviceManufacturingMD5FileName);
    EXPECT_EQ(a.DutIntermMacAddr, b.DutIntermMacAddr);
    EXPECT_EQ(a.AVLNJoinTimeout, b.AVLNJoinTimeout);
    EXPECT_EQ(a.AttenuatorComPort, b.AttenuatorComPort);
    EXPECT_EQ(a.AttenuatorCommandDelay, b.AttenuatorCommandDelay);
    EXPECT_EQ(a.LogFile, b.LogFile);
    EXPECT_EQ(a.Continous, b.Continous);
    EXPECT_EQ(a.SynchronizeGnFwToDut, b.SynchronizeGnFwToDut);
    EXPECT_EQ(a.VerifySDRAMType, b.VerifySDRAMType);
    EXPECT_EQ(a.ValidatePowerLineZeroCross, b.ValidatePowerLineZeroCross);
    EXPECT_EQ(a.KZTW, b.KZTW);
    EXPECT_EQ(a.DyxHardwareType, b.DyxHardwareType);
    EXPECT_EQ(a.ModifyDyxConfig, b.ModifyDyxConfig);
    // Stops this function, not the calling test, when just one side has the record. Past this
    // point testing a alone is enough before both are dereferenced.
    ASSERT_EQ(a.NetworkPassword != nullptr, b.NetworkPassword != nullptr);
    if (a.NetworkPassword) {
        EXPECT_EQ(a.NetworkPassword->EnableEdit, b.NetworkPassword->EnableEdit);
        EXPECT_EQ(a.NetworkPassword->AutoGeneration, b.NetworkPassword->AutoGeneration);
        EXPECT_EQ(a.NetworkPassword->DefaultPassword, b.NetworkPassword->DefaultPassword);
    }
    ASSERT_EQ(a.LabelPrinting != nullptr, b.LabelPrinting != nullptr);
    if (a.LabelPrinting) {
        EXPECT_EQ(a.LabelPrinting->PrinterName, b.LabelPrinting->PrinterName);
        EXPECT_EQ(a.LabelPrinting->PrintLayout.TemplateFile, b.LabelPrinting->PrintLayout.TemplateFile);
        EXPECT_EQ(a.LabelPrinting->PrintLayout.CustomTag1, b.LabelPrinting->PrintLayout.CustomTag1);
        EXPECT_EQ(a.LabelPrinting->PrintLayout.CustomTag2, b.LabelPrinting->PrintLayout.CustomTag2);
    }
}

}  // namespace configtest
