#pragma once
// The open and save dialogs through which the editors choose files.
//
// SelectFileToOpen and SelectFileToSave work out the dialog's title, proposed name and
// default extension from a filter text and hand them to the installed IFileDialogs; the GUI
// installs one that shows the real dialogs, tests install a scripted one. Without either,
// every dialog counts as cancelled.
//
// A filter is a description, a '|', the pattern and "||", e.g. "Firmware files(*.nvm)|*.nvm||".

#include <string>
#include <string_view>

#include "platform/dialogs/FileDialogs.h"

// The chosen path, or the empty text.
std::string SelectFileToOpen(const std::string& folder, const std::string& filter);
std::string SelectFileToSave(const std::string& folder, const std::string& filter);

// The pattern of a filter: the text after its first "|*", from that '*' up to the next '|',
// without trailing '*' ("*.nvm").
std::string FileFilterPattern(std::string_view filter);
// "Select " followed by the filter's text before its first "files" ("Select Firmware ").
std::string OpenDialogTitle(std::string_view filter);
// The folder, a '/' when the folder is not empty, and the pattern.
std::string OpenDialogInitialName(std::string_view folder, std::string_view filter);
// The extension of the filter's first pattern including its '.', e.g. ".xml" (empty when the
// pattern has none).
std::string SaveDialogExtension(std::string_view filter);
// The folder, a '/' when the folder is not empty, "sample" and the extension.
std::string SaveDialogInitialName(std::string_view folder, std::string_view filter);
