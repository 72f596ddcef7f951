/*
 * Gives editor windows common button and title bar settings and a wrapping number field whose
 * text, not a stored value, holds its position.
 */
#include "Dyx/ui/EditorSupport.h"

#include <QLineEdit>
#include <QPushButton>
#include <QWidget>
#include <algorithm>

#include "common/XmlDocument.h"

std::int32_t FieldNumber(const QString& text) { return TextToInt32(text.toStdString()); }

void TurnOffDefaultButtons(QWidget& window)
{
    // The search covers nested children but only buttons that exist by now, so call this after
    // building the window.
    for (QPushButton* button : window.findChildren<QPushButton*>()) {
        button->setAutoDefault(false);
        button->setDefault(false);
    }
}

void TurnOffTitleBarClose(QWidget& window)
{
    Qt::WindowFlags flags = window.windowFlags();
    flags |= Qt::CustomizeWindowHint | Qt::WindowTitleHint;
    flags &= ~(Qt::WindowCloseButtonHint | Qt::WindowContextHelpButtonHint);
    // Qt hides a visible window when its flags change, so call this before showing it.
    window.setWindowFlags(flags);
}

CDigitsSpinField::CDigitsSpinField(std::int32_t minimum, std::int32_t maximum, QWidget* parent)
    : QAbstractSpinBox(parent), m_Minimum(minimum), m_Maximum(maximum)
{
    setWrapping(true);
    setAccelerated(false);
    setCorrectionMode(QAbstractSpinBox::CorrectToPreviousValue);
    connect(lineEdit(), &QLineEdit::textChanged, this, &CDigitsSpinField::TextChanged);
}

void CDigitsSpinField::SetText(const QString& text) { lineEdit()->setText(text); }

void CDigitsSpinField::stepBy(int steps)
{
    // The text is first brought into the range: with 1 to 10, "50" counts as 10 and one step up
    // gives 1. The sum is 64-bit so that it cannot overflow.
    const std::int64_t position = std::clamp<std::int64_t>(FieldNumber(text()), m_Minimum, m_Maximum);
    std::int64_t next = position + steps;
    if (next > m_Maximum)
        next = m_Minimum;
    else if (next < m_Minimum)
        next = m_Maximum;
    SetText(QString::number(next));
}

// Empty text passes as Acceptable; a sign is refused.
QValidator::State CDigitsSpinField::validate(QString& input, int&) const
{
    for (QChar c : input)
        if (c < '0' || c > '9')
            return QValidator::Invalid;
    return QValidator::Acceptable;
}
