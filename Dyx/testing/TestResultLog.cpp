/*
 * Formats the outcome of a test run as an XML record and has it appended to the result log.
 * LogTestResults first lets TestRecordNodes copy and check what the record needs from the suite;
 * that returns a callable, which AppendToResultLog receives and which builds the nodes in the
 * document it is handed. Inside it an MTestResult holds the record's own fields and takes one
 * MTestAtom element per logged atom. The setters of MTestResult have to come before Write, which
 * puts the strings into the nodes.
 */
#include "Dyx/testing/TestResultLog.h"

#include <cstdio>
#include <vector>

#include "Dyx/testing/TestSuite.h"
#include "Dyx/testing/xml/TestSuiteXml.h"
#include "common/runtime/DyxError.h"
#include "platform/system/LocalTime.h"

namespace {

// The outcome's word; an outcome no record holds ends the program before the log is touched.
const char* RequireOutcomeWord(TEST_OUTCOME outcome)
{
    // Null for NOT_RUN and IN_PROGRESS, so neither the suite nor a listed atom may still be in one
    // of those states when it is logged.
    const char* word = GetOutcomeWord(outcome);
    if (!word)
        FatalError("CTxRxTestingModule", "LogTestResult", kErrInvalidOutcome,
                   "An Invalid Outcome was detected (" + std::to_string(static_cast<std::int32_t>(outcome)) + ")");
    return word;
}

// The atoms a record lists, as copies: suite order up to and including the atom that ended
// the cycle.
std::vector<CTestAtom> LoggedAtoms(const CTestSuite& suite)
{
    const bool continueOnFail = suite.GetOnFail() == kOnFailContinue;
    std::vector<CTestAtom> atoms;
    const std::size_t count = suite.GetCount();
    atoms.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const CTestAtom* atom = suite.GetAt(i);
        if (!atom)
            break;
        // Added before its outcome is judged, so the atom that ends the cycle is listed. With
        // PASS, FAIL, NOT_RUN and kOnFailStop the result is two atoms and the third is not
        // examined; with kOnFailContinue the third would reach RequireOutcomeWord and be fatal.
        atoms.push_back(*atom);
        const TEST_OUTCOME outcome = atoms.back().GetOutcome();
        RequireOutcomeWord(outcome);
        if (outcome == TEST_OUTCOME::ERROR || outcome == TEST_OUTCOME::CANCELLED
            || (outcome == TEST_OUTCOME::FAIL && !continueOnFail))
            break;
    }
    return atoms;
}

}  // namespace

MTestResult::MTestResult(CXmlDocument& document) : m_Document(&document)
{
    CreateNodes();
}

void MTestResult::CreateNodes()
{
    CXmlDocument& doc = *m_Document;
    m_NameElement = doc.CreateNode("Name");
    m_DutMacAddressElement = doc.CreateNode("DutMacAddress");
    m_StartTimeElement = doc.CreateNode("StartTime");
    m_StopTimeElement = doc.CreateNode("StopTime");
    m_TestResultElement = doc.CreateNode("TestResult");
    m_TestAtomsElement = doc.CreateNode("TestAtoms");
    m_Result = doc.CreateDocumentFragment();
}

std::int32_t MTestResult::Write()
{
    CXmlDocument& doc = *m_Document;
    // The order here is the order of the elements in the record; TestAtoms follows last.
    const std::pair<pugi::xml_node, const std::string*> texts[] = {{m_NameElement, &m_Name},
                                                                   {m_DutMacAddressElement, &m_DutMacAddress},
                                                                   {m_StartTimeElement, &m_StartTime},
                                                                   {m_StopTimeElement, &m_StopTime},
                                                                   {m_TestResultElement, &m_TestResult}};
    for (const auto& [element, text] : texts) {
        PutNodeText(element, *text);
        doc.AppendChild(m_Result, element);
    }
    doc.AppendChild(m_Result, m_TestAtomsElement);
    return 1;
}

const char* GetOutcomeWord(TEST_OUTCOME outcome)
{
    // A value outside the enumeration matches no case and gives null as well.
    switch (outcome) {
    case TEST_OUTCOME::PASS: return "PASS";
    case TEST_OUTCOME::FAIL: return "FAIL";
    case TEST_OUTCOME::ERROR: return "ERROR";
    case TEST_OUTCOME::CANCELLED: return "CANCELLED";
    case TEST_OUTCOME::NOT_RUN:
    case TEST_OUTCOME::IN_PROGRESS: break;
    }
    return nullptr;
}

std::string FormatResultTime(FILETIME time)
{
    const platform::LocalTimeFields t = platform::ToLocalTime(FileTimeToMilliseconds(time));
    char text[64];
    // Day comes before month, and milliseconds have at least two digits: 5 March 2024, 14:05:09
    // and 7 ms gives 05/03/2024 14:05:09:07, while 123 ms ends in :123.
    std::snprintf(text, sizeof text, "%02d/%02d/%d %02d:%02d:%02d:%02d", t.m_Day, t.m_Month, t.m_Year, t.m_Hour,
                  t.m_Minute, t.m_Second, t.m_Millisecond);
    return text;
}

ResultLogNodes TestRecordNodes(const CTestSuite& suite, const CMAC_ADDR& dutMac)
{
    // Everything the record says is taken and checked before the file is looked at.
    std::string name = suite.GetName();
    std::string result = RequireOutcomeWord(suite.GetOutcome());
    std::string start = FormatResultTime(suite.GetStartTime());
    std::string stop = FormatResultTime(suite.GetStopTime());
    std::vector<CTestAtom> atoms = LoggedAtoms(suite);
    std::string mac = dutMac.ToString(':');
    // The callable owns its copies, so it does not depend on the suite or the address after this
    // function returns.
    return [name = std::move(name), result = std::move(result), start = std::move(start), stop = std::move(stop),
            atoms = std::move(atoms), mac = std::move(mac)](CXmlDocument& doc) {
        MTestResult record(doc);
        record.SetName(name);
        record.SetDutMacAddress(mac);
        record.SetStartTime(start);
        record.SetStopTime(stop);
        record.SetTestResult(result);
        record.Write();
        for (const CTestAtom& atom : atoms) {
            MTestAtom binding = MTestAtom::FromTestAtom(doc, atom);
            binding.SetPhyRate(atom.GetPhyRate());
            binding.Write(kAtomResultMode);
            doc.AppendChild(record.GetTestAtomsElement(), binding.GetAtomElement());
        }
        return record.GetResult();
    };
}

std::int32_t LogTestResults(const std::filesystem::path& logPath, CTestSuite& suite, const CMAC_ADDR& dutMac)
{
    const ResultLogWrite written = AppendToResultLog(logPath, kTestResultsContainer, TestRecordNodes(suite, dutMac));
    // A log without the container counts as success for the caller; only the three failures to
    // read, parse or write give -1.
    switch (written.m_Outcome) {
    case ResultLogOutcome::Appended:
    case ResultLogOutcome::NoContainer: return 0;
    case ResultLogOutcome::Unreadable:
    case ResultLogOutcome::NotParsed:
    case ResultLogOutcome::NotWritten: break;
    }
    return -1;
}
