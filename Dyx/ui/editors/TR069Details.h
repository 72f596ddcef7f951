#pragma once
// The update-package editor's second page, "TR-069 Configurations": whether the package being
// built switches TR-069 on in its PIB, how the ACS user name and password are given, the ACS
// URL and the provisioning detail. The first page decides whether the chosen firmware and PIB
// allow TR-069 at all and tells this page.

#include <QWidget>
#include <cstdint>
#include <string>

class QCheckBox;
class QLineEdit;
class QRadioButton;

// What the page hands out, copied by value.
struct TR069_DETAILS {
    std::string UserName;
    std::string Password;
    std::string AcsUrl;
    std::string ProvisioningDetail;
    std::int32_t StaticUserName = 0;
    std::int32_t StaticPassword = 0;
    std::int32_t RandomUserName = 0;
    std::int32_t RandomPassword = 0;
    std::int32_t OverrideUrl = 0;

    friend bool operator==(const TR069_DETAILS&, const TR069_DETAILS&) = default;
};

// The provisioning detail the page starts with.
inline constexpr const char* kDefaultProvisioningDetail = "7KQW-5190-TXMB-80ZR-4DYN";
// The profile setting that holds the deployment's ACS URL (the page's default); empty when
// it is not set.
inline constexpr const char* kDefaultAcsUrlSetting = "UpdateEditor/DefaultAcsUrl";

// The deployment's default ACS URL from the profile.
std::string DefaultAcsUrl();

class CTR069Details final : public QWidget {
public:
    explicit CTR069Details(QWidget* parent = nullptr);

    // With "Enable TR-069" unchecked: every text empty and every flag 0; otherwise the four
    // texts and the five check states.
    TR069_DETAILS GetDetails() const;

    // Applies the control-state rules: the fields follow "Enable TR-069", the radio buttons
    // and "Override"; with TR-069 off every field shows its default, disabled, and no radio
    // button is checked.
    void UpdateControlStates();

    // Set only by the first page. Not allowed unchecks "Enable TR-069".
    void SetTr069Allowed(bool allowed);
    bool IsTr069Allowed() const { return m_Allowed; }
    QCheckBox* EnableTr069() const { return m_Enable; }
    // Back to an empty user name and password and the default URL and provisioning detail
    // (a new or closed catalogue).
    void ResetTexts();

protected:
    void showEvent(QShowEvent* event) override;

private:
    // "Enable TR-069" usable exactly while TR-069 is allowed, then the control states.
    void OnShowing();
    void OnUserNameStatic();
    void OnUserNameRandom();
    void OnPasswordStatic();
    void OnPasswordRandom();
    void OnOverride();

    bool m_Allowed = false;
    QCheckBox* m_Enable = nullptr;
    QRadioButton* m_UserNameStatic = nullptr;
    QRadioButton* m_UserNameRandom = nullptr;
    QLineEdit* m_UserName = nullptr;
    QRadioButton* m_PasswordStatic = nullptr;
    QRadioButton* m_PasswordRandom = nullptr;
    QLineEdit* m_Password = nullptr;
    QLineEdit* m_AcsUrl = nullptr;
    QLineEdit* m_Provisioning = nullptr;
    QCheckBox* m_Override = nullptr;
};
