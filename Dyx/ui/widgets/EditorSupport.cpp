/*
 * Turns field texts into numbers, makes and adjusts Qt widgets for editors, and wraps two message
 * boxes. Most functions stand alone and keep no state. CDigitsSpinField holds just its range: its
 * number lives in the line edit's text, which stepBy reads with FieldNumber and writes back with
 * SetText. That write raises TextChanged just as typing does.
 */
#include "Dyx/ui/widgets/EditorSupport.h"

#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QWidget>
#include <algorithm>

#include "common/config/XmlDocument.h"
#include "platform/dialogs/MessageBox.h"

std::int32_t FieldNumber(const QString& text) { return TextToInt32(text.toStdString()); }

std::uint32_t FieldDigitsNumber(std::string_view text)
{
    constexpr std::uint64_t kCap = 0xFFFFFFFFull;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            break;
        // Capping after each digit keeps the product far inside 64 bits. "4294967296" reaches
        // 429496729, then 4294967296, and is cut to 4294967295; further digits leave it there.
        value = std::min(kCap, value * 10 + static_cast<std::uint64_t>(c - '0'));
    }
    return static_cast<std::uint32_t>(value);
}

// A character beyond ASCII becomes bytes of 0x80 and above, which end the digits as it would.
std::uint32_t FieldDigitsNumber(const QString& text) { return FieldDigitsNumber(text.toStdString()); }

QPushButton* MakeEditorButton(const QString& text, const char* name, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setObjectName(name);
    // Qt makes push buttons inside a QDialog auto-default, so this has to be switched off
    // explicitly.
    button->setAutoDefault(false);
    button->setDefault(false);
    return button;
}

void TurnOffDefaultButtons(QWidget& window)
{
    // Finds the buttons that exist now, at any depth; one added later is not covered, so call this
    // once the window is built.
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
    // Changing the flags hides a window that is already visible, so this belongs before show().
    window.setWindowFlags(flags);
}

QLineEdit* MakeDigitsField(const char* name, QWidget* parent)
{
    auto* field = new QLineEdit(parent);
    field->setObjectName(name);
    // The validator filters typing and lets the field be empty; text set by code is not checked.
    field->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), field));
    return field;
}

QRadioButton* MakeLooseRadioButton(const QString& text, const char* name, QWidget* parent)
{
    auto* radio = new QRadioButton(text, parent);
    radio->setObjectName(name);
    radio->setAutoExclusive(false);
    return radio;
}

void ShowEditorError(const std::string& text)
{
    ShowMessageBox(text, "Dyx - Error", MessageButtons::Ok, MessageIcon::Error);
}

bool ConfirmWarning(const std::string& text)
{
    return ShowMessageBox(text, "Dyx - Warning", MessageButtons::OkCancel, MessageIcon::Warning) == MessageAnswer::Ok;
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
    // Out-of-range text is first pulled to the nearer end, and 64 bits keep the step from
    // overflowing. With 0 to 255, "300" stepped up becomes 255, then 256, and wraps to 0.
    const std::int64_t position = std::clamp<std::int64_t>(FieldNumber(text()), m_Minimum, m_Maximum);
    std::int64_t next = position + steps;
    if (next > m_Maximum)
        next = m_Minimum;
    else if (next < m_Minimum)
        next = m_Maximum;
    SetText(QString::number(next));
}

QValidator::State CDigitsSpinField::validate(QString& input, int&) const
{
    for (QChar c : input)
        if (c < '0' || c > '9')
            return QValidator::Invalid;
    // An empty text or a number outside the range passes too, so whoever reads the field must
    // check the range.
    return QValidator::Acceptable;
}
