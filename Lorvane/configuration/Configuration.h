#pragma once
// The station configuration file Configuration.xml and the test-definition check.
//
// Configuration.xml has the root OperatingParameters; below it plain elements, each holding
// one field of COperationParameters as its text, and the sections ResultLogging,
// NetworkPassword and LabelPrinting (with PrintLayout inside). Flags are written "TRUE" or
// "FALSE" and read as 1 only for "TRUE" in any letter case; numbers are written as signed
// decimals and read as the text's leading integer, so that every number reads back as it was;
// element names are read in any letter case; the reader takes the elements in any order.
//
// The operations work on the translator's document helper and fill its status record;
// `document` is null for a translator made without the helper, which can do none of them.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "common/config/ConfigRecords.h"
#include "common/config/XmlDocument.h"
#include "common/runtime/Status.h"

// The library's own interface: visible outside liblorvane.so.
#define LORVANE_CONFIGURATION_API __attribute__((visibility("default")))

namespace lorvane {

// Reads a configuration file into a new record, or none when the file is missing,
// unreadable, not well-formed or has another root; `irStatus` then names the file and the
// reason.
LORVANE_CONFIGURATION_API std::unique_ptr<COperationParameters>
ParseConfigurationXml(CXmlDocument* document, CStatus& irStatus, std::string path);

// Writes the record as a configuration file; 1 when the file was written, 0 otherwise (the
// file at `path` is then unchanged and `irStatus` tells why). A section whose record is
// missing is left out. A null record is reported to the operator.
LORVANE_CONFIGURATION_API std::int32_t
CreateConfigurationXml(CXmlDocument* document, CStatus& irStatus, const COperationParameters* params,
                       std::string path);

// 1 when the file is an XML document whose root is TestSuite (any letter case), else 0.
LORVANE_CONFIGURATION_API std::int32_t
ValidateTestDefFile(CXmlDocument* document, CStatus& irStatus, std::string path);

// The writer's text passes over the serialised document. Before them the writer turns the
// line breaks inside texts, and every character of a text that is only white space, into
// character references (KeepTextsExact), so that neither the passes nor the reader change a
// value.

// Carriage returns and line feeds become character references, wherever they stand. For
// serialised text of elements and texts only: it holds no line break of its own.
LORVANE_CONFIGURATION_API std::string EncodeLineBreaks(std::string_view text);
// Line-breaking pass: per line, when it holds "><" or "/>", every "><" becomes ">" CR LF "<"
// and then every "/>" is followed by CR LF; otherwise every "?>" is followed by CR LF. Lines
// are joined without their own line ends.
LORVANE_CONFIGURATION_API std::string BreakConfigurationLines(std::string_view text);
// Indentation pass: tabs in front of each line by its depth in the configuration's layout;
// every line ends with CR LF.
LORVANE_CONFIGURATION_API std::string IndentConfigurationLines(std::string_view text);

}  // namespace lorvane
