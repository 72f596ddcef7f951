#pragma once
// The update editor as its "Main" page uses it: the status line, the current file, the exit,
// and what the page reads and sets on the "TR-069 Configurations" page beside it. The
// editor's is CUpdateEditor.

#include <string>

#include "Dyx/ui/editors/TR069Details.h"

class IUpdateSheet {
public:
    virtual ~IUpdateSheet() = default;
    // The status line has one part, 0.
    virtual void SetStatusText(const std::string& text, int part = 0) = 0;
    virtual void SetCurrentPath(const std::string& path) = 0;
    // Ends the editor, as its "Exit" does.
    virtual void RequestExit() = 0;

    // The TR-069 page: its current settings; whether they go into the package (its check box
    // enabled and ticked); whether it may be used now; its texts to their start values; its
    // controls brought in line with its check box.
    virtual TR069_DETAILS GetTr069Details() const = 0;
    virtual bool Tr069Enabled() const = 0;
    virtual void SetTr069Allowed(bool allowed) = 0;
    virtual void ResetTr069Texts() = 0;
    virtual void UpdateTr069ControlStates() = 0;
};
