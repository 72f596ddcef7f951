#pragma once
// The window that holds the main form, as the form uses it: the editor commands it offers and
// its size. The station's is CMainFrame; a form without one sizes its own window and asks
// the administrator gate itself.

class QSize;

class IFormFrame {
public:
    virtual ~IFormFrame() = default;
    // Whether "VI Vuroruv" and "Update Editor" may be used now (asked afresh each time).
    virtual bool EditorsAllowed() const = 0;
    // The editor commands follow the form's cycle: called when it starts or ends.
    virtual void UpdateEditorCommands() = 0;
    // Fixes the window's outer size.
    virtual void SetFrameSize(const QSize& size) = 0;
};
