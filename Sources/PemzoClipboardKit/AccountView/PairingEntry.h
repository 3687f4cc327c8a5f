#pragma once

#include "PemzoClipboardKit/Design/DivuSettingsCard.h"

#include <QWidget>

#include <functional>

namespace pemzo {

class AccountModel;
class DivuButton;
class DivuCodeField;

// Takes another device's pairing code, typed, pasted or scanned, or makes this
// device the source of the account's key. A group of rows in a settings card:
// the field, the buttons and, while scanning, the camera.
class PairingEntry : public QWidget {
    Q_OBJECT
public:
    // Makes a camera scanner that calls `found` once, on the main thread, with
    // the first QR payload holding a pairing code. None while this build has
    // no scanner: the scan button is then not offered.
    using ScannerFactory = std::function<QWidget*(std::function<void(const QString&)> found)>;
    static ScannerFactory& scannerFactory();

    static constexpr int scannerHeight = 160;

    PairingEntry(AccountModel& account, const QString& freshLabel, std::function<void()> paired,
                 QWidget* parent = nullptr);

    void setFreshLabel(const QString& label);

    QString code() const;
    bool scanning() const { return m_scanning; }
    DivuCodeField* field() const { return m_field; }
    DivuButton* scanButton() const { return m_scan; }
    DivuButton* pairButton() const { return m_pair; }
    DivuButton* freshButton() const { return m_fresh; }
    QWidget* scannerRow() const { return m_scannerRow; }
    // The scanner shown; null while not scanning.
    QWidget* scanner() const { return m_scanner; }

    void sync();

protected:
    // Nothing scans behind a hidden entry.
    void hideEvent(QHideEvent* event) override;

private:
    void pair(const QString& code);
    void setScanning(bool scanning);
    void found(const QString& payload);

    AccountModel& m_account;
    std::function<void()> m_paired;
    bool m_scanning = false;
    DivuCardRow* m_fieldRow = nullptr;
    DivuCodeField* m_field = nullptr;
    DivuCardRow* m_buttonsRow = nullptr;
    DivuButton* m_scan = nullptr;
    DivuButton* m_pair = nullptr;
    DivuButton* m_fresh = nullptr;
    DivuCardRow* m_scannerRow = nullptr;
    QWidget* m_scanner = nullptr;
};

} // namespace pemzo
