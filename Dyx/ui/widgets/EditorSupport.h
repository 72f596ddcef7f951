#pragma once
// Small pieces the station's editors share.
//
// - FieldNumber: a field's text read as a number the way the editors read theirs: leading
//   white space, an optional sign, the digits up to the first other character; no digits
//   give 0 and numbers beyond 32 bits saturate instead of wrapping into range.
// - FieldDigitsNumber: a digits field's text read as an unsigned number: the leading digits
//   0-9 only (no white space or sign is skipped), 0 without any, saturating at 4294967295.
//   Kept beside FieldNumber for the fields whose numbers may pass 2147483647.
// - MakeEditorButton: a named push button that is never default or auto-default, for
//   buttons made one at a time.
// - TurnOffDefaultButtons: no push button of the window is default or auto-default, so that
//   Enter never presses one ("Update", "Save") behind the operator's back.
// - TurnOffTitleBarClose: the window's title bar offers no close button; the editor closes
//   through its own buttons.
// - CDigitsSpinField: a digits-only text with up-down arrows over a range; the arrows (and
//   the Up and Down keys) write their position into the text as a decimal number, step by 1
//   and wrap around at the ends. What typed text may hold beyond digits is up to the editor:
//   the field only refuses other characters.
// - MakeDigitsField: a named line edit that takes digits 0-9 only, for the editors whose
//   number fields are plain line edits.
// - MakeLooseRadioButton: a named radio button that is not auto-exclusive: the editor keeps
//   its buttons exclusive itself and must be able to uncheck them all.
// - OnRadioClicked: a click on such a button checks it, as on any radio button (without
//   auto-exclusion a second click would uncheck it), then runs the handler.
// - ShowEditorError: an error box, caption "Dyx - Error", OK only, error icon.
// - ConfirmWarning: a warning box, caption "Dyx - Warning", OK and Cancel, warning icon; true
//   when the operator chose OK.

#include <QAbstractSpinBox>
#include <QRadioButton>
#include <QString>
#include <cstdint>
#include <string>
#include <string_view>

class QLineEdit;
class QPushButton;
class QWidget;

std::int32_t FieldNumber(const QString& text);

std::uint32_t FieldDigitsNumber(std::string_view text);
std::uint32_t FieldDigitsNumber(const QString& text);

QPushButton* MakeEditorButton(const QString& text, const char* name, QWidget* parent);

QLineEdit* MakeDigitsField(const char* name, QWidget* parent);

QRadioButton* MakeLooseRadioButton(const QString& text, const char* name, QWidget* parent);

template <class Handler>
void OnRadioClicked(QRadioButton* radio, Handler handler)
{
    QObject::connect(radio, &QRadioButton::clicked, radio, [radio, handler] {
        radio->setChecked(true);
        handler();
    });
}

void TurnOffDefaultButtons(QWidget& window);

void TurnOffTitleBarClose(QWidget& window);

void ShowEditorError(const std::string& text);

bool ConfirmWarning(const std::string& text);

class CDigitsSpinField final : public QAbstractSpinBox {
    Q_OBJECT
public:
    CDigitsSpinField(std::int32_t minimum, std::int32_t maximum, QWidget* parent = nullptr);

    std::int32_t Minimum() const { return m_Minimum; }
    std::int32_t Maximum() const { return m_Maximum; }

    // The field's text (QAbstractSpinBox::text is read-only).
    void SetText(const QString& text);

    void stepBy(int steps) override;
    QValidator::State validate(QString& input, int& pos) const override;

signals:
    // Every change of the text, typed or set.
    void TextChanged(const QString& text);

protected:
    StepEnabled stepEnabled() const override { return StepUpEnabled | StepDownEnabled; }

private:
    std::int32_t m_Minimum;
    std::int32_t m_Maximum;
};
