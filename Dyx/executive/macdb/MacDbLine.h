#pragma once
// One line of the MAC database file MacDB.db: status, MAC address text and device password,
// separated by tabs.

#include <cstddef>
#include <string_view>

struct MacDbLine {
    enum class Kind {
        // Nothing on the line: the end of the records.
        Blank,
        // Fewer than three fields, or a control character inside one.
        Invalid,
        Record,
    };

    Kind m_Kind = Kind::Blank;
    // Where the status field starts in the line (after any leading tabs).
    std::size_t m_StatusOffset = 0;
    std::string_view m_Status;
    std::string_view m_MacText;
    std::string_view m_Password;
};

// Splits one line, given without its line feed; a carriage return at its end belongs to the
// line ending and is dropped. Leading tabs are skipped, a run of tabs is one separator and
// anything after the third field is ignored. A control character (other than the tab)
// inside one of the three fields makes the line invalid: a carriage return or zero byte
// carried into a password would give the device another DAK than its label's. The views
// point into `line`.
MacDbLine ParseMacDbLine(std::string_view line);
