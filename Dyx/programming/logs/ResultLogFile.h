#pragma once
// The station's result log: one XML file that the test results and the upgrade log share.
//
//   <?xml version='1.0'?><TestLog><TestResults>...</TestResults><FirmwareUpgradeLog>...
//   </FirmwareUpgradeLog></TestLog>
//
// Each writer appends only into its own container. Whichever writer finds the file missing or
// empty writes the whole skeleton. A file that is there but does not read as XML is never
// written: it stays as it is, byte for byte, and the writer is told why. A new log is
// readable by its owner and group only, since upgrade entries hold device keys, and an
// existing one keeps its mode.
//
// Two ways to append give the same document. The whole-file way reads and parses the log,
// appends the nodes and replaces the file (temporary file, flush, rename), so that a failed
// save leaves the previous log in place. The in-place way inserts the new nodes' text before
// the container's end tag, nothing parsed, behind a rollback journal
// (platform/files/FileSplice.h: ".<log name>.journal" beside the log), the log's own bytes
// kept around it. It takes a log this process has written, as long as the file is still as it
// left it (held open, its size and times), and any other log whose head and tail pass the check
// of ResultLogEdges.h (a short one parsed too): the first append of a process reads no more of
// a long log than that check does. Any change by another program (another file at the path,
// another size or time) has the log checked again; a log that does not pass goes the
// whole-file way, which leaves a log that does not parse as it is, byte for byte.
//
// An append before the end of a container moves the bytes behind it. Where those are many (the
// upgrade entries behind TestResults), it leaves a share of them as blanks before the end tag,
// and later nodes are written over the blanks, the file's length kept and only the bytes
// written over journalled, until they are used up: so an append costs the same however long
// the log grows, and the log differs from the whole-file writer's only in blanks between tags
// (and in keeping the declaration of a new log as it was written). A journal left by a crash
// is rolled back before the log is read or written again, so that the cut append is cleanly
// absent.
//
// Appends from any thread are taken one at a time.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "common/config/XmlDocument.h"
#include "platform/files/FileSplice.h"

inline constexpr const char* kResultLogRoot = "TestLog";
inline constexpr const char* kTestResultsContainer = "TestResults";
inline constexpr const char* kFirmwareUpgradeContainer = "FirmwareUpgradeLog";
// Permission bits of a new log (less the umask).
inline constexpr unsigned kNewResultLogMode = 0640;

enum class ResultLogOutcome {
    Appended,     // the nodes are at the end of the container and the file is saved
    NoContainer,  // the log has no such container: nothing appended, the file untouched
    Unreadable,   // the path exists but cannot be read as a file: untouched
    NotParsed,    // the file does not load as XML: untouched
    NotWritten,   // the nodes could not be built or the file not saved: the file as it was
};

struct ResultLogWrite {
    ResultLogOutcome m_Outcome = ResultLogOutcome::NotWritten;
    // Why, for every outcome but Appended and NoContainer; it does not repeat the path.
    std::string m_Reason;
};

// Makes the nodes to append, in the document that is saved: an element, or a document
// fragment whose children go in order. None appends nothing (the file is still written).
using ResultLogNodes = std::function<pugi::xml_node(CXmlDocument& document)>;

// Appends what `build` makes at the end of the first child of the document element whose name
// is `container` in any letter case; a missing or empty file becomes the skeleton with the
// nodes in its `container` (kTestResultsContainer or kFirmwareUpgradeContainer).
ResultLogWrite AppendToResultLog(const std::filesystem::path& path, std::string_view container,
                                 const ResultLogNodes& build);

// The same, always the whole-file way, remembering nothing: the document AppendToResultLog's
// is held to.
ResultLogWrite AppendToResultLogWhole(const std::filesystem::path& path, std::string_view container,
                                      const ResultLogNodes& build);

// Rolls back the append a crash cut short, if its journal is still beside the log; every
// append runs this first.
platform::RollBackResult RecoverResultLog(const std::filesystem::path& path);
