#pragma once
// The station's main form, the central widget of the main frame.

#include <QWidget>

#include "Dyx/ui/NotificationEvent.h"

class CDyxFormView : public QWidget {
public:
    explicit CDyxFormView(QWidget* parent = nullptr);
    ~CDyxFormView() override;

    // Sets the form up once the frame holds it; false when the station must not run (the
    // operator has been told why).
    virtual bool OnInitialUpdate();
    // The window closes: the form lets go of the devices. Called once, before the frame goes.
    virtual void OnClose();

    // The frame's menu commands.
    virtual void OnDyxSetup();
    virtual void OnDbBuilder();
    virtual void OnUpdateEditor();
    virtual void OnTestSuiteEditor();
    virtual void OnAbout();
    // "Exit": closes the main window, which comes back to OnClose.
    virtual void OnExit();

    // Where the executive posts its notifications to this form.
    INotificationSink& NotificationSink() { return m_Sink; }

protected:
    bool event(QEvent* e) override;
    // One notification, on the GUI thread; the event keeps owning the envelope.
    virtual void OnNotification(const DYX_WM_ENVELOPE& envelope);

private:
    CQtNotificationSink& m_Sink;
};
