/*
 * Runs the form that says how a package sets up TR-069, and turns its widgets into one
 * TR069_DETAILS value. Besides m_Allowed the widgets are the only store: handlers change check
 * marks, texts and enabled states, and GetDetails reads them back. SetTr069Allowed only records
 * the answer and may uncheck the main box; the other controls catch up in OnShowing, which runs at
 * construction and at each show. UpdateControlStates is the full pass over the controls, while the
 * click handlers adjust just their own pair or fields.
 */
#include "Dyx/ui/editors/TR069Details.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QSettings>
#include <QVBoxLayout>

#include "Dyx/ui/widgets/EditorSupport.h"

namespace {

QLineEdit* MakeText(const char* name, QWidget* parent)
{
    auto* text = new QLineEdit(parent);
    text->setObjectName(name);
    return text;
}

}  // namespace

std::string DefaultAcsUrl()
{
    // Read from the settings at each call, so a changed setting takes effect the next time the
    // page puts its defaults back.
    return QSettings().value(kDefaultAcsUrlSetting, QString()).toString().toStdString();
}

CTR069Details::CTR069Details(QWidget* parent) : QWidget(parent)
{
    setObjectName("TR069Details");

    auto* detailsGroup = new QGroupBox("TR-069 Details", this);
    m_Enable = new QCheckBox("Enable TR-069", detailsGroup);
    m_Enable->setObjectName("EnableTr069");
    auto* detailsLayout = new QVBoxLayout(detailsGroup);
    detailsLayout->addWidget(m_Enable);

    // Each radio button is its own group: the page keeps the pairs exclusive, and turning
    // TR-069 off must be able to uncheck all four.
    auto* userGroup = new QGroupBox("ACS User Name", this);
    m_UserNameStatic = MakeLooseRadioButton("Static", "UserNameStatic", userGroup);
    m_UserNameRandom = MakeLooseRadioButton("Random", "UserNameRandom", userGroup);
    m_UserName = MakeText("UserName", userGroup);
    auto* userLayout = new QGridLayout(userGroup);
    userLayout->addWidget(m_UserNameStatic, 0, 0);
    userLayout->addWidget(m_UserNameRandom, 0, 1);
    userLayout->addWidget(m_UserName, 1, 0, 1, 2);

    auto* passwordGroup = new QGroupBox("ACS Password", this);
    m_PasswordStatic = MakeLooseRadioButton("Static", "PasswordStatic", passwordGroup);
    m_PasswordRandom = MakeLooseRadioButton("Random", "PasswordRandom", passwordGroup);
    m_Password = MakeText("Password", passwordGroup);
    m_Password->setEchoMode(QLineEdit::Password);
    auto* passwordLayout = new QGridLayout(passwordGroup);
    passwordLayout->addWidget(m_PasswordStatic, 0, 0);
    passwordLayout->addWidget(m_PasswordRandom, 0, 1);
    passwordLayout->addWidget(m_Password, 1, 0, 1, 2);

    auto* acsGroup = new QGroupBox("ACS URL and Provisioning Details", this);
    m_AcsUrl = MakeText("AcsUrl", acsGroup);
    m_Provisioning = MakeText("ProvisioningDetail", acsGroup);
    m_Override = new QCheckBox("Override", acsGroup);
    m_Override->setObjectName("Override");
    auto* acsLayout = new QGridLayout(acsGroup);
    acsLayout->addWidget(new QLabel("ACS URL", acsGroup), 0, 0);
    acsLayout->addWidget(m_AcsUrl, 0, 1);
    acsLayout->addWidget(new QLabel("Provisioning Detail", acsGroup), 1, 0);
    acsLayout->addWidget(m_Provisioning, 1, 1);
    acsLayout->addWidget(m_Override, 2, 1);
    acsLayout->setColumnStretch(1, 1);

    auto* accounts = new QHBoxLayout;
    accounts->addWidget(userGroup);
    accounts->addWidget(passwordGroup);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(detailsGroup);
    layout->addLayout(accounts);
    layout->addWidget(acsGroup);
    layout->addStretch(1);

    m_AcsUrl->setText(QString::fromStdString(DefaultAcsUrl()));
    m_Provisioning->setText(kDefaultProvisioningDetail);

    // The clicked signal comes only from the operator, not from setChecked. Code that changes a
    // check mark must therefore call UpdateControlStates itself, or leave it to the next showing.
    connect(m_Enable, &QCheckBox::clicked, this, [this] { UpdateControlStates(); });
    OnRadioClicked(m_UserNameStatic, [this] { OnUserNameStatic(); });
    OnRadioClicked(m_UserNameRandom, [this] { OnUserNameRandom(); });
    OnRadioClicked(m_PasswordStatic, [this] { OnPasswordStatic(); });
    OnRadioClicked(m_PasswordRandom, [this] { OnPasswordRandom(); });
    connect(m_Override, &QCheckBox::clicked, this, [this] { OnOverride(); });

    // m_Allowed is still false here, so the page starts with everything disabled until the
    // permission is given and the page is shown.
    OnShowing();
}

TR069_DETAILS CTR069Details::GetDetails() const
{
    TR069_DETAILS details;
    // Only the check mark counts here, not whether the page was ever shown. A static name with a
    // random password gives StaticUserName 1, RandomUserName 0, StaticPassword 0 and
    // RandomPassword 1; a pair with neither button chosen gives two zeros.
    if (!m_Enable->isChecked())
        return details;
    details.UserName = m_UserName->text().toStdString();
    details.Password = m_Password->text().toStdString();
    details.AcsUrl = m_AcsUrl->text().toStdString();
    details.ProvisioningDetail = m_Provisioning->text().toStdString();
    details.StaticUserName = m_UserNameStatic->isChecked() ? 1 : 0;
    details.StaticPassword = m_PasswordStatic->isChecked() ? 1 : 0;
    details.RandomUserName = m_UserNameRandom->isChecked() ? 1 : 0;
    details.RandomPassword = m_PasswordRandom->isChecked() ? 1 : 0;
    details.OverrideUrl = m_Override->isChecked() ? 1 : 0;
    return details;
}

void CTR069Details::UpdateControlStates()
{
    // Right after TR-069 is switched on no radio button is checked, so the name and password
    // fields stay disabled until one is chosen.
    if (m_Enable->isChecked() && m_Enable->isEnabled()) {
        m_UserName->setEnabled(m_UserNameStatic->isChecked());
        m_Password->setEnabled(m_PasswordStatic->isChecked());
        m_AcsUrl->setEnabled(m_Override->isChecked());
        m_Provisioning->setEnabled(m_Override->isChecked());
        m_Override->setEnabled(true);
        for (QRadioButton* radio : {m_UserNameStatic, m_UserNameRandom, m_PasswordStatic, m_PasswordRandom})
            radio->setEnabled(true);
        return;
    }
    m_UserName->clear();
    m_UserName->setEnabled(false);
    m_Password->clear();
    m_Password->setEnabled(false);
    m_AcsUrl->setText(QString::fromStdString(DefaultAcsUrl()));
    m_AcsUrl->setEnabled(false);
    m_Provisioning->setText(kDefaultProvisioningDetail);
    m_Provisioning->setEnabled(false);
    // Only disabled: its check mark stays, and decides again whether the URL fields are open when
    // TR-069 is switched back on.
    m_Override->setEnabled(false);
    for (QRadioButton* radio : {m_UserNameStatic, m_UserNameRandom, m_PasswordStatic, m_PasswordRandom}) {
        radio->setChecked(false);
        radio->setEnabled(false);
    }
}

void CTR069Details::SetTr069Allowed(bool allowed)
{
    m_Allowed = allowed;
    // GetDetails gives empty details from this moment, although the fields keep their texts and
    // states until the next UpdateControlStates.
    if (!allowed)
        m_Enable->setChecked(false);
}

// Touches texts only; the check marks and enabled states stay as they are.
void CTR069Details::ResetTexts()
{
    m_UserName->clear();
    m_Password->clear();
    m_AcsUrl->setText(QString::fromStdString(DefaultAcsUrl()));
    m_Provisioning->setText(kDefaultProvisioningDetail);
}

void CTR069Details::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    OnShowing();
}

void CTR069Details::OnShowing()
{
    // Must come before UpdateControlStates, which reads the box's enabled state as well as its
    // check mark.
    m_Enable->setEnabled(m_Allowed);
    UpdateControlStates();
}

void CTR069Details::OnUserNameStatic()
{
    m_UserNameRandom->setChecked(false);
    m_UserName->setEnabled(true);
}

void CTR069Details::OnUserNameRandom()
{
    m_UserNameStatic->setChecked(false);
    // Clearing the text makes GetDetails hand out an empty name beside RandomUserName 1, not one
    // typed earlier.
    m_UserName->clear();
    m_UserName->setEnabled(false);
}

void CTR069Details::OnPasswordStatic()
{
    m_Password->setEnabled(true);
    m_PasswordRandom->setChecked(false);
}

void CTR069Details::OnPasswordRandom()
{
    m_Password->clear();
    m_Password->setEnabled(false);
    m_PasswordStatic->setChecked(false);
}

// Unchecking keeps the typed URL and provisioning detail, so GetDetails still hands them out, with
// OverrideUrl 0.
void CTR069Details::OnOverride()
{
    m_AcsUrl->setEnabled(m_Override->isChecked());
    m_Provisioning->setEnabled(m_Override->isChecked());
}
