#pragma once
// What an append needs to know of a result log it has not written itself, read from the log's
// head and tail without parsing the rest:
//
//   head: [byte-order mark] [declaration, UTF-8 or none] [comments, instructions, a document
//         type without internal subset] <Root ...> [blanks, comments] <TestResults ...>
//   tail: </TestResults> [blanks] <FirmwareUpgradeLog ...> entries </FirmwareUpgradeLog>
//         [blanks] </Root> [blanks, comments]
//
// (the containers' names in any letter case, either one possibly empty, "<X/>"). The head and
// the end of the tail are read a window each. Where the results container ends is looked for
// only when asked (a test record goes there): the last "</TestResults" before the upgrade
// container's end tag, searched backwards a piece at a time, the bytes from there on holding
// no comment, CDATA section or instruction and no stray closing of one (no '!', '?', "--" or
// "]]"), and the upgrade container's start and end tags once each. What lies before that is
// not read: a log whose middle another program spoilt is taken as it is. A log that does not
// look so is none: it goes the whole-file way.

#include <cstdint>
#include <optional>
#include <string>

#include "platform/files/FileSplice.h"

// Where a container of the log ends: the offset of its end tag "</name>", or of the "/>" of
// an empty one; and how many blanks right before the end tag, after a tag, may be written over
// by the next nodes (0 for an empty container).
struct ContainerEnd {
    std::string m_Name;  // as the file spells it
    std::uint64_t m_At = 0;
    bool m_Empty = false;
    std::uint64_t m_Slack = 0;

    std::string EndTag() const { return "</" + m_Name + ">"; }
    std::string Closing() const { return m_Empty ? std::string("/>") : EndTag(); }
};

// What the head and tail of a log tell.
struct LogEdges {
    // None when not looked for.
    std::optional<ContainerEnd> m_Results;
    ContainerEnd m_Upgrades;
    // Offsets of the containers' start tags ('<'); the upgrade container's only where the
    // results container's end was looked for.
    std::uint64_t m_ResultsStart = 0;
    std::uint64_t m_UpgradesStart = 0;
    // Bytes read to find all this.
    std::uint64_t m_BytesRead = 0;
};

// How much of the head and of the tail is read in one piece; a log no longer than this is
// read whole by the head.
inline constexpr std::size_t kLogEdgeWindow = 64 * 1024;

// Reads `file`, `size` bytes long, as above, the results container's end when `findResults`;
// none when it does not look so or cannot be read.
std::optional<LogEdges> ReadLogEdges(const platform::EditableFile& file, std::uint64_t size, bool findResults);
