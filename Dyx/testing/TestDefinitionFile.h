#pragma once
// The test-definition file: the reader that turns it into a CTestSuite and the editor's
// writer.
//
//   <?xml version='1.0'?>
//   <TestSuite OnFail="STOP|CONTINUE">
//   	<Name>…</Name>                                   position 1
//   	<Description>…</Description>                     2
//   	<DeviceType>…</DeviceType>                       3
//   	<DeviceDescription>…</DeviceDescription>         4
//   	<AttenuationCalibrationFactor>0</…>              5
//   	<TestAtoms>                                      6
//   		<TestAtom RetryOnFail="true|false" MaxRetries="n">
//   			<Name>…</Name> [<ChannelLineGround>TRUE</…>] [<SerialHostInterface>SPI|UART</…>]
//   			<Duration/Attenuation/Direction/MinRate/MaxRate>n</…>
//   		</TestAtom>
//   	</TestAtoms>
//   </TestSuite>
//
// The reader takes the suite's children by position, counting every node (comments too);
// element names compare in any letter case except TestAtom, attribute names exactly. Numbers
// read as the C library's text-to-integer conversion does and are cut to their field's width
// (300 as a duration is 44, -1 as a rate 65535); no range limits are applied here.
//
// The writer builds the whole file in memory: one tag, or one element holding only text, per
// line, tab indentation, CR LF after every line, line breaks inside texts as character
// references; then replaces the file in one step.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "Dyx/testing/TestSuite.h"

// The suite the file holds, owned by the caller, or null when the file is refused: it does
// not load as XML, its document element is not TestSuite, it lacks OnFail, it has fewer than
// six child nodes, or a TestAtom lacks RetryOnFail or MaxRetries. Nothing is shown; `reason`
// (when given) names the file and what is wrong, and is emptied on success.
std::unique_ptr<CTestSuite> DeserializeTestSuite(const std::string& path, std::string* reason = nullptr);

// The line pass: a text line containing "><" has every "><" broken into ">", CR LF, "<";
// else one containing "/>" gets CR LF after every "/>"; else one containing "?>" after every
// "?>". Line ends of the input are dropped.
std::string BreakTestDefinitionLines(std::string_view text);
// The indent pass: each line prefixed with tabs by the TestSuite, TestAtoms and TestAtom
// tags around it and followed by CR LF.
std::string IndentTestDefinitionLines(std::string_view text);

// The file's whole text for the suite: the fixed name and description, the device texts of
// Configuration.xml, factor 0, OnFail "STOP" for a non-zero flag else "CONTINUE", one
// TestAtom per atom in list order. Throws CDyxError when the document cannot be built.
std::string BuildTestDefinitionText(const CTestSuite& suite, std::uint32_t stopOnFail);

enum class TestDefinitionSave {
    Written,    // the file holds the suite
    NoSuite,    // nothing to save; nothing written (the editor stays open)
    NoTarget,   // no path; nothing written (the editor closes)
    Failed,     // the operator was told; the file is as it was (the editor stays open)
};

// The editor's Save. The target is replaced only once the whole text is on disk; on failure
// "Failed to update the test definition file" (caption "Dyx - Error") is shown with the
// path and the reason on a second line.
TestDefinitionSave SaveTestDefinition(const std::string& path, const CTestSuite* suite, std::uint32_t stopOnFail);
