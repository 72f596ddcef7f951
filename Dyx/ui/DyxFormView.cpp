/*
 * Supplies the default behaviour of the main form: most hooks do nothing and are there to
 * override, while notifications posted through the sink arrive in event and go on to
 * OnNotification.
 */
#include "Dyx/ui/DyxFormView.h"

#include "Dyx/ui/DyxAbout.h"

CDyxFormView::CDyxFormView(QWidget* parent) : QWidget(parent), m_Sink(MakeLastingNotificationSink(this))
{
    setObjectName("DyxFormView");
    setWindowTitle("VKT Dyx");
    setMinimumSize(640, 480);
}

// Detaches the sink, which is held by reference and not deleted here, before the widget goes.
CDyxFormView::~CDyxFormView() { m_Sink.Detach(); }

bool CDyxFormView::OnInitialUpdate() { return true; }

void CDyxFormView::OnClose() {}

void CDyxFormView::OnDyxSetup() {}

void CDyxFormView::OnDbBuilder() {}

void CDyxFormView::OnUpdateEditor() {}

void CDyxFormView::OnTestSuiteEditor() {}

void CDyxFormView::OnAbout()
{
    CDyxAbout about(this);
    about.exec();
}

void CDyxFormView::OnExit()
{
    // A form without a parent is its own window; the test keeps it from closing itself.
    if (QWidget* frame = window(); frame && frame != this)
        frame->close();
}

bool CDyxFormView::event(QEvent* e)
{
    if (e->type() == NotificationEvent::EventType()) {
        OnNotification(static_cast<NotificationEvent*>(e)->Envelope());
        return true;
    }
    return QWidget::event(e);
}

void CDyxFormView::OnNotification(const DYX_WM_ENVELOPE&) {}
