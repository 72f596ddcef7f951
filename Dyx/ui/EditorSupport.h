#pragma once
// Small pieces the station's editors share.
//
// - FieldNumber: a field's text read as a number the way the editors read theirs: leading
//   white space, an optional sign, the digits up to the first other character; no digits
//   give 0 and numbers beyond 32 bits saturate instead of wrapping into range.
// - TurnOffDefaultButtons: no push button of the window is default or auto-default, so that
//   Enter never presses one ("Update", "Save") behind the operator's back.
// - TurnOffTitleBarClose: the window's title bar offers no close button; the editor closes
//   through its own buttons.
// - CDigitsSpinField: a digits-only text with up-down arrows over a range; the arrows (and
//   the Up and Down keys) write their position into the text as a decimal number, step by 1
//   and wrap around at the ends. What typed text may hold beyond digits is up to the editor:
//   the field only refuses other characters.

#include <QAbstractSpinBox>
#include <QString>
#include <cstdint>

class QWidget;

std::int32_t FieldNumber(const QString& text);

void TurnOffDefaultButtons(QWidget& window);

void TurnOffTitleBarClose(QWidget& window);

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
