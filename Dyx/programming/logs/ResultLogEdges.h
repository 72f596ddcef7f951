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
// the end of the tail are read a window at a time; the upgrade entries between the two
// containers' end tags are walked backwards, tag by tag, a piece at a time: every tag must be
// a plain start, end or empty-element tag, end tags must match their start tags, and nothing
// may hide them (no comment, CDATA section, instruction or stray "-->", "]]>", "?>" among the
// entries). A log that does not look so is none: it goes the whole-file way.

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
    ContainerEnd m_Results;
    ContainerEnd m_Upgrades;
    // Offsets of the containers' start tags ('<').
    std::uint64_t m_ResultsStart = 0;
    std::uint64_t m_UpgradesStart = 0;
    // Bytes read to find all this.
    std::uint64_t m_BytesRead = 0;
};

// How much of the head and of the tail is read in one piece; a log no longer than this is
// read whole by the head.
inline constexpr std::size_t kLogEdgeWindow = 64 * 1024;

// Reads `file`, `size` bytes long, as above; none when it does not look so or cannot be read.
std::optional<LogEdges> ReadLogEdges(const platform::EditableFile& file, std::uint64_t size);
