#pragma once
// The record of one test cycle in the station's result log: six elements appended to the
// log's TestResults container.
//
//   <Name/><DutMacAddress/><StartTime/><StopTime/><TestResult/><TestAtoms>TestAtom...</TestAtoms>
//
// The log file is shared with the upgrade log and written through the same writer
// (Dyx/programming/logs/ResultLogFile.h), or left byte for byte as it was.

#include <cstdint>
#include <filesystem>
#include <string>

#include <pugixml.hpp>

#include "Dyx/programming/logs/ResultLogFile.h"
#include "Dyx/testing/atoms/TestAtom.h"
#include "common/config/XmlDocument.h"
#include "common/values/MacAddr.h"

class CTestSuite;

// Code of the fatal error for an outcome a logged record cannot hold.
inline constexpr std::uint32_t kErrInvalidOutcome = 0x80042310;

// The record's binding. Like the test model's bindings it creates its nodes in the document it
// writes into; the nodes belong to that document.
class MTestResult {
public:
    // Texts empty; the six elements and the fragment are created in `document`.
    explicit MTestResult(CXmlDocument& document);

    // Creates (or creates again) the six elements and the fragment.
    void CreateNodes();
    // Puts each text into its element and the six elements, in order, into the fragment;
    // returns 1.
    std::int32_t Write();

    void SetName(std::string text) { m_Name = std::move(text); }
    void SetDutMacAddress(std::string text) { m_DutMacAddress = std::move(text); }
    void SetStartTime(std::string text) { m_StartTime = std::move(text); }
    void SetStopTime(std::string text) { m_StopTime = std::move(text); }
    void SetTestResult(std::string text) { m_TestResult = std::move(text); }

    // Where the writer appends the logged atoms.
    pugi::xml_node GetTestAtomsElement() const { return m_TestAtomsElement; }
    // The fragment holding the six elements once written.
    pugi::xml_node GetResult() const { return m_Result; }

private:
    CXmlDocument* m_Document;
    pugi::xml_node m_NameElement;
    std::string m_Name;
    pugi::xml_node m_DutMacAddressElement;
    std::string m_DutMacAddress;
    pugi::xml_node m_StartTimeElement;
    std::string m_StartTime;
    pugi::xml_node m_StopTimeElement;
    std::string m_StopTime;
    pugi::xml_node m_TestResultElement;
    std::string m_TestResult;
    pugi::xml_node m_TestAtomsElement;
    pugi::xml_node m_Result;
};

// "PASS", "FAIL", "ERROR" or "CANCELLED"; null for an outcome no record holds (NOT_RUN,
// IN_PROGRESS, any other value).
const char* GetOutcomeWord(TEST_OUTCOME outcome);

// The time in local time as the system's settings give it now, "dd/mm/yyyy hh:mm:ss:ms" with
// at least two digits of milliseconds; any FILETIME, from 1601 to 60056.
std::string FormatResultTime(FILETIME time);

// The nodes of the suite's last cycle as LogTestResults appends them. Everything the record
// says is taken and checked here: an outcome that no record can hold ends the program before
// any file is looked at.
ResultLogNodes TestRecordNodes(const CTestSuite& suite, const CMAC_ADDR& dutMac);

// Appends the suite's last cycle to the log at `logPath`: 0 when appended and saved, or when
// the log has no TestResults container (nothing written); -1 when the log could not be read,
// parsed or saved (the file is then as it was). An outcome of the suite or of a logged atom
// that no record can hold ends the program.
std::int32_t LogTestResults(const std::filesystem::path& logPath, CTestSuite& suite, const CMAC_ADDR& dutMac);
