/*
 * Takes a pairing code from the text field or from a camera scanner and hands it to the account's
 * actions. Typed codes pass through the Pair button, which sync() enables only for text that looks
 * like a code, while a scanned one is put in the field and paired at once by found(). Both ways
 * end in pair(), which calls the owner's callback if the account reports no problem. setScanning()
 * alone makes and removes the scanner, then has sync() bring the rows up to date.
 */
#include "PemzoClipboardKit/AccountView/PairingEntry.h"

#include "PemzoClipboardKit/Account/AccountModel.h"
#include "PemzoClipboardKit/Design/DivuButton.h"
#include "PemzoClipboardKit/Design/DivuCodeField.h"
#include "PemzoClipboardKit/Design/DivuSettingsCard.h"
#include "PemzoClipboardKit/Onboarding/QRScannerView.h"
#include "PemzoSyncCore/Cloud/PairingCode.h"

#include <QHBoxLayout>
#include <QHideEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QVBoxLayout>

namespace pemzo {

namespace {

const QString scanTitle = QStringLiteral("Scan with Camera\u2026");
const QString stopTitle = QStringLiteral("Stop Scanning");

} // namespace

PairingEntry::ScannerFactory& PairingEntry::scannerFactory()
{
    // One factory shared by all entries, made on first use and empty until someone assigns through
    // the returned reference. An entry picks up a change to it at its next sync().
    static ScannerFactory factory;
    return factory;
}

PairingEntry::PairingEntry(AccountModel& account, const QString& freshLabel, std::function<void()> paired,
                           QWidget* parent)
    : QWidget(parent)
    , m_account(account)
    , m_paired(std::move(paired))
{
    m_fieldRow = new DivuCardRow(nullptr, 10);
    auto* fieldLine = new QHBoxLayout(m_fieldRow);
    fieldLine->setContentsMargins(DivuCardRow::sideInset, 10, DivuCardRow::sideInset, 10);
    m_field = new DivuCodeField(QStringLiteral("pemzop1:\u2026"), DivuCodeField::Look::field);
    m_field->setAccessibleName(QStringLiteral("Pairing code"));
    connect(m_field, &DivuCodeField::textEdited, this, [this] { sync(); });
    // Return in the field goes through the button, so a code that leaves Pair disabled can't be
    // submitted from the keyboard either.
    connect(m_field, &DivuCodeField::submitted, this, [this] {
        if (m_pair->isEnabled())
            m_pair->click();
    });
    fieldLine->addWidget(m_field);

    m_buttonsRow = new DivuCardRow(nullptr, 9);
    auto* buttons = new QHBoxLayout(m_buttonsRow);
    buttons->setContentsMargins(DivuCardRow::sideInset, 9, DivuCardRow::sideInset, 9);
    buttons->setSpacing(8);
    m_scan = new DivuButton(scanTitle);
    m_scan->onClick = [this] { setScanning(!m_scanning); };
    buttons->addWidget(m_scan);
    m_pair = new DivuButton(QStringLiteral("Pair"), DivuButton::Kind::primary);
    m_pair->onClick = [this] { pair(code()); };
    buttons->addWidget(m_pair);
    m_fresh = new DivuButton(freshLabel);
    m_fresh->onClick = [this] { m_account.actions().createKey(); };
    buttons->addWidget(m_fresh);
    buttons->addStretch(1);

    m_scannerRow = new DivuCardRow(nullptr, 10);
    auto* scannerLine = new QVBoxLayout(m_scannerRow);
    scannerLine->setContentsMargins(DivuCardRow::sideInset, 10, DivuCardRow::sideInset, 10);

    auto* rows = new QVBoxLayout(this);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    rows->addWidget(m_fieldRow);
    rows->addWidget(m_buttonsRow);
    rows->addWidget(m_scannerRow);

    connect(&account, &AccountModel::changed, this, [this] { sync(); });
    sync();
}

void PairingEntry::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // A spontaneous hide comes from the window system, such as minimising the window, and leaves
    // the scan running. Only a hide made by the program, such as a change of page, stops it.
    if (!event->spontaneous())
        setScanning(false);
}

void PairingEntry::setFreshLabel(const QString& label) { m_fresh->setText(label); }

QString PairingEntry::code() const { return m_field->text(); }

void PairingEntry::pair(const QString& code)
{
    // The controller pairs at once and leaves its sentence in `problem`.
    m_account.actions().pair(code);
    if (!m_account.problem() && m_paired)
        m_paired();
}

void PairingEntry::setScanning(bool scanning)
{
    if (scanning == m_scanning)
        return;
    m_scanning = scanning;
    if (m_scanner) {
        // The scanner may be the caller here, by way of found(), so it is deleted later rather
        // than under its own feet. Hiding it takes it off the screen until then.
        m_scanner->deleteLater();
        m_scanner->hide();
        m_scanner = nullptr;
    }
    if (scanning && scannerFactory()) {
        // The scanner's callback may outlive this entry, so it holds a guarded pointer and does
        // nothing once the entry is gone.
        QPointer<PairingEntry> self(this);
        QWidget* scanner = scannerFactory()([self](const QString& payload) {
            if (self)
                self->found(payload);
        });
        if (scanner) {
            m_scanner = new ScannerFrame(scanner, scannerHeight, scannerHeight);
            m_scannerRow->layout()->addWidget(m_scanner);
        }
    }
    sync();
}

void PairingEntry::found(const QString& payload)
{
    // Drops a payload that arrives after scanning was stopped, and a repeated one too, since the
    // first turns scanning off before it pairs.
    if (!m_scanning)
        return;
    m_field->setText(payload);
    setScanning(false);
    pair(payload);
}

void PairingEntry::sync()
{
    m_scannerRow->setVisible(m_scanning && m_scanner);
    m_scan->setVisible(bool(scannerFactory()));
    m_scan->setText(m_scanning ? stopTitle : scanTitle);
    m_pair->setEnabled(PairingCode::looksLikeOne(code()));
    m_fresh->setEnabled(!m_account.busy());
}

} // namespace pemzo
