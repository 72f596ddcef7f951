// The Qt stand-ins of the operator interfaces, and notifications posted to the form.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QTimer>
#include <atomic>
#include <fstream>
#include <thread>

#include "Dyx/ui/form/DyxFormView.h"
#include "Dyx/ui/form/GuiThread.h"
#include "Dyx/ui/station/QtStandIns.h"
#include "platform/system/Clock.h"
#include "support/clock/FakeClock.h"
#include "ui/UiTestSupport.h"

using namespace uitest;

namespace {


TEST(QtMessageBoxes, ShownOnTheGuiThreadForAnotherThread)
{
    // The outputs live on the test's stack and are written by the box handler and the asking
    // thread. The expectations read them after the join, when both writers have finished.
    CQtMessageBoxes boxes{platform::DefaultClock()};
    std::atomic<bool> done{false};
    MessageAnswer answer = MessageAnswer::Ok;
    QString text, title;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    // The handler has to be in place before the question is asked: Show returns when the box is
    // answered, and this click is what answers it.
    WhenModalOpens<QMessageBox>([&](QMessageBox* box) {
        text = box->text();
        title = box->windowTitle();
        icon = box->icon();
        SaveScreenshot(*box, "message-box");
        QTest::mouseClick(box->button(QMessageBox::Cancel), Qt::LeftButton);
    });
    std::thread asker([&] {
        answer = boxes.Show({"Stop the cycle?", "Dyx - Warning", MessageButtons::OkCancel, MessageIcon::Warning});
        done = true;
    });
    // Waiting here keeps the GUI thread handling events, which it must do to show the box; a plain
    // join would block it. The result is asserted after the join, because a failed ASSERT leaves
    // the test and destroying an unjoined std::thread terminates the program.
    bool answered = WaitUntil([&] { return done.load(); });
    asker.join();
    ASSERT_TRUE(answered);
    EXPECT_EQ(text, "Stop the cycle?");
    EXPECT_EQ(title, "Dyx - Warning");
    EXPECT_EQ(icon, QMessageBox::Warning);
    EXPECT_EQ(answer, MessageAnswer::Cancel);
}

// A worker's question that the GUI thread has not begun when it stops serving other threads
// (it is about to wait for them) ends at once with the declining answer and never comes up;
// a question asked while it refuses is not shown either.
TEST(QtMessageBoxes, AWorkersQuestionEndsUnansweredWhenTheGuiThreadStopsServing)
{
    CQtMessageBoxes boxes{platform::DefaultClock()};
    std::atomic<int> asked{0};
    // The start values are the accepting answers, so the No and Cancel expected below can only
    // have come from Show.
    MessageAnswer first = MessageAnswer::Yes;
    MessageAnswer second = MessageAnswer::Ok;
    // The worker may ask before or after the refusal begins. No events are processed on this
    // thread in between, so the box cannot have opened in either case, and both orders end in No.
    std::thread worker([&] {
        first = boxes.Show({"Replace the DUT's firmware?", "Dyx", MessageButtons::YesNo, MessageIcon::Warning});
        asked = 1;
    });
    {
        CRefusedGuiWork refused;
        // The GUI thread waits for the worker: without the refusal it would wait for ever.
        worker.join();
        // By now the refusal is certainly in force, so this covers a question that is turned away
        // on arrival.
        std::thread late([&] {
            second = boxes.Show({"Stop the cycle?", "Dyx - Warning", MessageButtons::OkCancel, MessageIcon::Error});
        });
        late.join();
    }
    EXPECT_EQ(asked.load(), 1);
    EXPECT_EQ(first, MessageAnswer::No);
    EXPECT_EQ(second, MessageAnswer::Cancel);
    // Events left in the queue run here, so a question that had merely been postponed would come
    // up now and be seen as the active modal widget.
    QApplication::processEvents();
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);

    // Served again once the refusal is over.
    std::atomic<bool> done{false};
    // The variable still holds No from the refused question, so Yes at the end shows that this
    // second round was really answered.
    WhenModalOpens<QMessageBox>([](QMessageBox* box) { QTest::mouseClick(box->button(QMessageBox::Yes), Qt::LeftButton); });
    std::thread again([&] {
        first = boxes.Show({"Replace the DUT's firmware?", "Dyx", MessageButtons::YesNo, MessageIcon::Warning});
        done = true;
    });
    const bool answered = WaitUntil([&] { return done.load(); });
    again.join();
    ASSERT_TRUE(answered);
    EXPECT_EQ(first, MessageAnswer::Yes);
}

TEST(QtMessageBoxes, EscapeDeclines)
{
    CQtMessageBoxes boxes{platform::DefaultClock()};
    // Show runs on the GUI thread itself and blocks there, so the key press is arranged
    // beforehand. The box offers Yes and No without Cancel, and Escape has to come out as No.
    WhenModalOpens<QMessageBox>([](QMessageBox* box) { QTest::keyClick(box, Qt::Key_Escape); });
    EXPECT_EQ(boxes.Show({"Overwrite?", "Dyx", MessageButtons::YesNo, MessageIcon::None}), MessageAnswer::No);
}

TEST(QtFatalErrorSink, BusyGuiThreadGetsStderrAfterTheBoundedWait)
{
    // The bounded wait runs on the fake clock, so its length can be read back from Slept
    // afterwards.
    testclock::FakeClock clock;
    CQtFatalErrorSink sink(clock);
    // Capturing starts before the thread does, so that its output cannot slip past.
    testing::internal::CaptureStderr();
    // The GUI thread is busy joining the thread: it never takes the box.
    std::thread failing([&] { sink.Show("Dyx", "Parent Object is NULL"); });
    // Joining directly keeps this thread from processing events. Show has to give up by itself, or
    // the join would not return.
    failing.join();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "Dyx: Parent Object is NULL\n");
    EXPECT_GE(clock.Slept(), CQtFatalErrorSink::kStartWait);
    // The dropped box does not come up later.
    QApplication::processEvents();
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST(QtFatalErrorSink, ShownWhenTheGuiThreadIsFree)
{
    CQtFatalErrorSink sink{platform::DefaultClock()};
    std::atomic<bool> done{false};
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    WhenModalOpens<QMessageBox>([&](QMessageBox* box) {
        text = box->text();
        icon = box->icon();
        QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
    });
    std::thread failing([&] {
        sink.Show("Dyx", "The Personalization Data File is Invalid");
        done = true;
    });
    // Unlike the test above, this wait lets the GUI thread take the box, so the message arrives
    // there with the critical icon.
    bool shown = WaitUntil([&] { return done.load(); });
    failing.join();
    ASSERT_TRUE(shown);
    EXPECT_EQ(text, "The Personalization Data File is Invalid");
    EXPECT_EQ(icon, QMessageBox::Critical);
}

TEST(QtFileDialogs, NameFilters)
{
    // The input lists name and pattern pairs split by bars and closed by a double bar; Qt wants
    // entries joined by two semicolons. A name that already ends in its pattern does not get it
    // twice: "Firmware files(*.nvm)" just gains a space.
    EXPECT_EQ(QtNameFilters("Firmware files(*.nvm)|*.nvm||"), "Firmware files (*.nvm)");
    EXPECT_EQ(QtNameFilters("CSV (*.csv)|*.csv|All Files (*.*)|*.*||"), "CSV (*.csv);;All Files (*.*)");
    // This name carries no pattern, so it is taken from the second half, with the semicolon turned
    // into the space Qt expects: "*.bmp;*.png" becomes "(*.bmp *.png)".
    EXPECT_EQ(QtNameFilters("Images|*.bmp;*.png||"), "Images (*.bmp *.png)");
    EXPECT_EQ(QtNameFilters(""), "");
}

// Types a name into the open file dialog and accepts it; answers Yes to a question that follows.
void TypeAndAccept(const QString& name, QString* question)
{
    // Nothing is typed yet when this function returns; the handler runs once a dialog opens. The
    // string behind the question pointer must therefore outlive the dialog.
    WhenModalOpens<QFileDialog>([name, question](QFileDialog* dialog) {
        // This is the object name of the line edit inside Qt's own dialog widget. A native system
        // dialog has no such child, and the assertion would fail.
        auto* edit = dialog->findChild<QLineEdit*>("fileNameEdit");
        ASSERT_NE(edit, nullptr);
        edit->setText(name);
        // Registered before Return is pressed, because that key may open the overwrite question at
        // once.
        WhenModalOpens<QMessageBox>([question](QMessageBox* box) {
            *question = box->text();
            QTest::mouseClick(box->button(QMessageBox::Yes), Qt::LeftButton);
        });
        QTest::keyClick(edit, Qt::Key_Return);
    });
}

TEST(QtFileDialogs, SaveAddsTheSuffixBeforeAskingAboutOverwrite)
{
    CFreshStation station;
    // The file exists with its suffix, while "TestReport" alone does not. Checking for an
    // overwrite before adding the suffix would find nothing to ask about, and the question would
    // stay empty.
    std::string existing = station.Root() + "/TestReport.csv";
    std::ofstream(existing) << "old";
    FileDialogRequest request;
    request.m_Kind = FileDialogKind::Save;
    request.m_Title = "Export";
    // Differs from the existing file, so the result expected below has to come from the typed
    // name.
    request.m_InitialName = station.Root() + "/sample.csv";
    request.m_Filter = "CSV files(*.csv)|*.csv||";
    request.m_DefaultExtension = "csv";
    QString question;
    TypeAndAccept("TestReport", &question);
    CQtFileDialogs dialogs{platform::DefaultClock()};
    EXPECT_EQ(dialogs.Choose(request), existing);
    EXPECT_TRUE(question.contains("TestReport.csv")) << question.toStdString();
}

// ---- Notifications --------------------------------------------------------------------

class CCountingForm final : public CDyxFormView {
public:
    CCountingForm() : CDyxFormView(platform::DefaultClock()) {}
    std::vector<std::int32_t> m_Types;

protected:
    // The record belongs to the envelope, so just its number is kept; the vector then shows the
    // order of arrival.
    void OnNotification(const DYX_WM_ENVELOPE& envelope) override { m_Types.push_back(envelope.Record->Type); }
};

// The envelope owns its record, so moving the one pointer into Post hands over both. The type also
// serves as a sequence number in the test.
std::unique_ptr<DYX_WM_ENVELOPE> Envelope(std::uint32_t client, std::int32_t type)
{
    auto envelope = std::make_unique<DYX_WM_ENVELOPE>();
    envelope->ClientId = client;
    envelope->Record = std::make_unique<DYX_WM_MESSAGE>();
    envelope->Record->Type = type;
    envelope->Record->SetText("line " + std::to_string(type));
    return envelope;
}

TEST(Notifications, PostedFromAnotherThreadArriveInOrderAndAreFreed)
{
    // Allocated by hand because the test deletes the form midway. The sink is used again after
    // that, so the reference must stay valid beyond the form's life.
    auto* form = new CCountingForm;
    INotificationSink& sink = form->NotificationSink();
    std::uint32_t id = sink.RegisterMessage("ZEV2KAVDYX_STATUS_UPDATE_NOTIFICATION");
    EXPECT_NE(id, 0u);
    // Registering the same name again must give the same id, not a new one.
    EXPECT_EQ(sink.RegisterMessage("ZEV2KAVDYX_STATUS_UPDATE_NOTIFICATION"), id);
    std::thread poster([&] {
        for (int type = 1; type <= 50; ++type)
            EXPECT_TRUE(sink.Post(Envelope(id, type)));
    });
    // The GUI thread is blocked here while the posts are made, so Post must return without waiting
    // for delivery. The envelopes are handled in the wait that follows.
    poster.join();
    ASSERT_TRUE(WaitUntil([&] { return form->m_Types.size() == 50; }));
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(form->m_Types[static_cast<std::size_t>(i)], i + 1);

    // Undelivered envelopes go with the form; later posts are refused.
    for (int type = 1; type <= 5; ++type)
        EXPECT_TRUE(sink.Post(Envelope(id, type)));
    // No events are processed between the five posts and this line, so those envelopes are still
    // waiting when the form goes.
    delete form;
    EXPECT_FALSE(sink.Post(Envelope(id, 1)));
    EXPECT_FALSE(sink.Post(nullptr));
    // Gives anything left in the queue a chance to run, which must not reach the deleted form.
    QApplication::processEvents();
}

}  // namespace
