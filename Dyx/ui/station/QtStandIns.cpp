/*
 * Shows the station's message boxes, file dialogs and fatal errors with Qt widgets. Show and
 * Choose can be called from other threads: they pass the work to the GUI thread through
 * RunOnGuiThread, where the static ShowNow and ChooseNow build the widget and run it until the
 * operator is done. When no GUI takes the call, message boxes and fatal errors go to stderr and a
 * file dialog counts as cancelled. CQtStandIns puts all three in place and later puts back what
 * was there before.
 */
#include "Dyx/ui/station/QtStandIns.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <cstdio>

#include "Dyx/ui/form/GuiThread.h"

namespace {

QString Q(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

QWidget* DefaultBoxOwner()
{
    if (auto* modal = QApplication::activeModalWidget())
        return modal;
    return QApplication::activeWindow();
}

// ---- Message boxes ------------------------------------------------------------------------

MessageAnswer CQtMessageBoxes::ShowNow(const MessageBoxRequest& request, QWidget* owner)
{
    QMessageBox box(owner);
    box.setWindowTitle(Q(request.m_Caption));
    box.setText(Q(request.m_Text));
    switch (request.m_Icon) {
    case MessageIcon::Error:
        box.setIcon(QMessageBox::Critical);
        break;
    case MessageIcon::Warning:
        box.setIcon(QMessageBox::Warning);
        break;
    case MessageIcon::Information:
        box.setIcon(QMessageBox::Information);
        break;
    case MessageIcon::None:
        break;
    }
    switch (request.m_Buttons) {
    case MessageButtons::Ok:
        box.setStandardButtons(QMessageBox::Ok);
        break;
    case MessageButtons::OkCancel:
        box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
        box.setDefaultButton(QMessageBox::Ok);
        break;
    case MessageButtons::YesNo:
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        box.setDefaultButton(QMessageBox::Yes);
        break;
    }
    // exec runs a nested event loop, so timers and other queued GUI events still run while the box
    // is open.
    int answer = box.exec();
    switch (answer) {
    case QMessageBox::Ok:
        return MessageAnswer::Ok;
    case QMessageBox::Yes:
        return MessageAnswer::Yes;
    case QMessageBox::No:
        return MessageAnswer::No;
    case QMessageBox::Cancel:
        return MessageAnswer::Cancel;
    default:
        // Closed without a button (Escape, window close): the declining answer.
        return AnswerWithoutOperator(request.m_Buttons);
    }
}

MessageAnswer CQtMessageBoxes::Show(const MessageBoxRequest& request)
{
    // The owner is looked up inside the lambda because Qt's windows may be queried on the GUI
    // thread only.
    auto answer = RunOnGuiThread<MessageAnswer>([&request] { return ShowNow(request, DefaultBoxOwner()); }, m_Clock);
    if (answer)
        return *answer;
    // No GUI to show it on: the box goes where the operator may still read it.
    std::fprintf(stderr, "%s: %s\n", request.m_Caption.c_str(), request.m_Text.c_str());
    return AnswerWithoutOperator(request.m_Buttons);
}

// ---- File dialogs -------------------------------------------------------------------------

std::string QtNameFilters(const std::string& filter)
{
    // Pairs of description and pattern, separated by '|', ended by an empty pair.
    std::vector<std::string> parts;
    std::size_t start = 0;
    // The test is <= so that a text ending in '|' still yields its last, empty part: "T|*.t||"
    // gives "T", "*.t", "" and "", whose last two form the ending pair.
    while (start <= filter.size()) {
        std::size_t bar = filter.find('|', start);
        if (bar == std::string::npos)
            bar = filter.size();
        parts.push_back(filter.substr(start, bar - start));
        start = bar + 1;
    }
    std::string out;
    // Steps through whole pairs; a last description without a pattern is dropped.
    for (std::size_t i = 0; i + 1 < parts.size(); i += 2) {
        std::string description = parts[i];
        std::string pattern = parts[i + 1];
        if (description.empty() && pattern.empty())
            break;
        // The description often names its pattern already; Qt reads the one in brackets.
        std::size_t bracket = description.rfind('(');
        // Cuts from the last '(' only when the text ends in ')', so "Text(*.txt)" becomes "Text"
        // and the line built below reads "Text (*.txt)" with the pattern named once.
        if (bracket != std::string::npos && !description.empty() && description.back() == ')')
            description.erase(bracket);
        while (!description.empty() && description.back() == ' ')
            description.pop_back();
        // Qt separates the patterns of one filter by spaces: "*.a;*.b" becomes "*.a *.b".
        for (char& c : pattern)
            if (c == ';')
                c = ' ';
        if (!out.empty())
            out += ";;";
        out += description + " (" + pattern + ")";
    }
    return out;
}

std::string CQtFileDialogs::ChooseNow(const FileDialogRequest& request, QWidget* owner)
{
    QFileDialog dialog(owner);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    if (!request.m_Title.empty())
        dialog.setWindowTitle(Q(request.m_Title));
    QFileInfo initial(Q(request.m_InitialName));
    if (!request.m_InitialName.empty()) {
        dialog.setDirectory(initial.absolutePath());
        // A pattern is no name to propose.
        if (!initial.fileName().contains('*'))
            dialog.selectFile(initial.fileName());
    }
    std::string filters = QtNameFilters(request.m_Filter);
    // ";;" is the separator QtNameFilters put between the filters, so the split gives one list
    // entry for each pair. With no filters the dialog keeps Qt's own default.
    if (!filters.empty())
        dialog.setNameFilters(Q(filters).split(";;"));
    if (!request.m_DefaultExtension.empty())
        dialog.setDefaultSuffix(Q(request.m_DefaultExtension));
    if (request.m_Kind == FileDialogKind::Save) {
        // Qt adds the default suffix before it asks about overwriting, so the question names
        // the file that will be written.
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
    } else {
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setFileMode(request.m_FileMustExist ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
    }
    // The same dialog object is run again when the operator declines to create the file, so the
    // folder and settings are kept. Leaving it without a choice returns an empty string.
    for (;;) {
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return std::string();
        QString chosen = dialog.selectedFiles().front();
        if (request.m_PromptToCreate && !QFileInfo::exists(chosen)) {
            MessageBoxRequest ask{chosen.toStdString() + "\nThis file does not exist.\nCreate the file?",
                                  dialog.windowTitle().toStdString(), MessageButtons::YesNo,
                                  MessageIcon::Warning};
            // The question is owned by the dialog, so it appears over it; closing it without a
            // button leads back to the dialog unless AnswerWithoutOperator gives Yes for these
            // buttons.
            if (CQtMessageBoxes::ShowNow(ask, &dialog) != MessageAnswer::Yes)
                continue;
        }
        return chosen.toStdString();
    }
}

std::string CQtFileDialogs::Choose(const FileDialogRequest& request)
{
    auto chosen = RunOnGuiThread<std::string>([&request] { return ChooseNow(request, DefaultBoxOwner()); }, m_Clock);
    // An empty string stands both for a cancelled dialog and for no GUI to show one on, so callers
    // cannot tell the two apart.
    return chosen ? *chosen : std::string();
}

// ---- Fatal errors -------------------------------------------------------------------------

void CQtFatalErrorSink::Show(const std::string& caption, const std::string& message)
{
    // The caption is filled in here so that the box and the stderr line carry the same one.
    MessageBoxRequest request{message, caption.empty() ? std::string("Dyx") : caption, MessageButtons::Ok,
                              MessageIcon::Error};
    // A fatal box has no owner: the window it would belong to may be what failed.
    bool shown = gui_detail::RunOnGuiThread([&request] { CQtMessageBoxes::ShowNow(request, nullptr); }, m_Clock,
                                            IsGuiThread() ? std::nullopt : std::optional(kStartWait));
    if (!shown)
        std::fprintf(stderr, "%s: %s\n", request.m_Caption.c_str(), request.m_Text.c_str());
}

// ---- Installation -------------------------------------------------------------------------

CQtStandIns::CQtStandIns(platform::IClock& clock)
    : m_PreviousBoxes(SetMessageBoxes(std::make_shared<CQtMessageBoxes>(clock))),
      m_PreviousDialogs(SetFileDialogs(std::make_shared<CQtFileDialogs>(clock))),
      m_PreviousSink(platform::SetFatalErrorSink(std::make_shared<CQtFatalErrorSink>(clock)))
{
}

CQtStandIns::~CQtStandIns()
{
    platform::SetFatalErrorSink(std::move(m_PreviousSink));
    SetFileDialogs(std::move(m_PreviousDialogs));
    SetMessageBoxes(std::move(m_PreviousBoxes));
}
