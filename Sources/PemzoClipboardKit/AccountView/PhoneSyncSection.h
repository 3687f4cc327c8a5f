/*
 * Declares a settings section that holds the rows for every sync state at once and shows those
 * that fit the account. It keeps references to the account and the app state and reads both anew
 * in sync(), storing no copy of their state. The accessors hand out the rows and controls
 * themselves, which exist for the section's whole life whether visible or not.
 */
#pragma once

#include "PemzoClipboardKit/Design/DivuSettingsSection.h"

namespace pemzo {

class AccountModel;
class AppState;
class DivuButton;
class DivuSettingsRow;
class DivuStatusDot;
class DivuSwitch;
class DivuText;
class DivuToggleRow;
class KeyDiffersRow;

// The Clipboard page's phone section of the public edition: the sync state
// once paired, else a way to the Account page.
class PhoneSyncSection : public DivuSettingsSection {
    Q_OBJECT
public:
    PhoneSyncSection(AccountModel& account, AppState& state, QWidget* parent = nullptr);

    DivuSettingsRow* signInRow() const { return m_signInRow; }
    DivuButton* signInButton() const { return m_signIn; }
    KeyDiffersRow* keyDiffersRow() const { return m_keyDiffers; }
    DivuSettingsRow* syncRow() const { return m_syncRow; }
    DivuStatusDot* dot() const { return m_dot; }
    QString statusText() const;
    DivuButton* syncNowButton() const { return m_syncNow; }
    DivuToggleRow* sharingRow() const { return m_sharingRow; }
    DivuSwitch* sharing() const;
    DivuSettingsRow* pairRow() const { return m_pairRow; }
    DivuButton* pairButton() const { return m_pair; }

    // Safe to repeat at any time, as it only sets visibility, colour and text from the current
    // state.
    void sync();

private:
    // Held by reference, so both must outlive the section.
    AccountModel& m_account;
    AppState& m_state;
    DivuSettingsRow* m_signInRow = nullptr;
    DivuButton* m_signIn = nullptr;
    KeyDiffersRow* m_keyDiffers = nullptr;
    DivuSettingsRow* m_syncRow = nullptr;
    DivuStatusDot* m_dot = nullptr;
    DivuText* m_status = nullptr;
    DivuButton* m_syncNow = nullptr;
    DivuToggleRow* m_sharingRow = nullptr;
    DivuSettingsRow* m_pairRow = nullptr;
    DivuButton* m_pair = nullptr;
};

} // namespace pemzo
