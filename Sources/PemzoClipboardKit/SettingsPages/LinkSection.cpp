/*
 * Builds the section for the link with the phone. The widgets for the linked and the unlinked form
 * are all created once in the constructor, and sync() chooses between them by visibility, based on
 * AppState::linked(). Most buttons forward straight to an app action; copying also records
 * m_copied, and unlinking first asks through askToUnlink(). The text accessors read the widgets,
 * so they give what the last sync() wrote, not the state at the time of the call.
 */
#include "PemzoClipboardKit/SettingsPages/LinkSection.h"

#include "PemzoClipboardKit/Controller/AppState.h"
#include "PemzoClipboardKit/Design/DivuButton.h"
#include "PemzoClipboardKit/Design/DivuFont.h"
#include "PemzoClipboardKit/Design/DivuIconTile.h"
#include "PemzoClipboardKit/Design/DivuSettingsRow.h"
#include "PemzoClipboardKit/Design/DivuStatusDot.h"
#include "PemzoClipboardKit/Design/DivuSwitch.h"
#include "PemzoClipboardKit/Design/DivuText.h"
#include "PemzoClipboardKit/HistoryWindow/HistoryViewRules.h"
#include "PemzoClipboardKit/SettingsPages/SettingsAlert.h"
#include "PemzoClipboardKit/SettingsPages/SettingsSync.h"
#include "PemzoSyncCore/Edition.h"

#include <QHBoxLayout>
#include <QLocale>
#include <QMessageBox>
#include <QVBoxLayout>

namespace pemzo {

namespace {

// Meant for the phone and server rows, which are built with a string as their value. For a row
// that holds another kind of widget the cast gives null.
DivuText* valueOf(const DivuSettingsRow* row) { return qobject_cast<DivuText*>(row->value()); }

} // namespace

// With the phone word "Phone", the line "Phone · seen 5 min ago" becomes "Seen 5 min ago". A line
// without that beginning keeps its words and only gets a capital.
QString LinkSection::phoneLineText(const std::optional<QString>& phoneLine, const QString& phoneWord)
{
    if (!phoneLine)
        return QStringLiteral("Not seen yet");
    // Only the name in front goes: the row is already labelled with it, while
    // "Last from Dodu · 5 min ago" needs its name in the middle.
    QString text = *phoneLine;
    // The separator belongs to the prefix, so a longer name such as "Phone 2 · …" isn't cut in the
    // middle.
    const QString prefix = phoneWord + QStringLiteral(" \u00B7 ");
    if (text.startsWith(prefix))
        text.remove(0, prefix.size());
    // A line made of the prefix alone leaves nothing, and text[0] needs at least one character.
    if (!text.isEmpty())
        text[0] = text[0].toUpper();
    return text;
}

// The count is grouped by the default locale: 1200 reads "1,200 clips" in English. It warns of the
// loss of the local history before the action can run.
QString LinkSection::unlinkMessage(qint64 clipCount, const QString& phoneWord)
{
    return QStringLiteral("This computer stops sharing its clipboard and its history here (")
        + QLocale().toString(clipCount)
        + QStringLiteral(" clips) is erased, because it's encrypted with the link's key. Your ") + phoneWord
        + QStringLiteral(" and the cloud keep theirs. You'll need the link code to link again.");
}

LinkSection::LinkSection(AppState& state, QWidget* parent)
    : DivuSettingsSection(QStringLiteral("Universal clipboard"),
                          QStringLiteral("End-to-end encrypted with a key only your devices have; the server only "
                                         "ever stores scrambled data."),
                          std::nullopt, DivuPalette::muted(), nullptr, parent)
    , m_state(state)
{
    using Actions = AppState::Actions;
    const QString phone = Edition::phone();

    // Both rows lay themselves out so that their spacers take the row's width.
    auto* header = new DivuCardRow(nullptr, 10);
    auto* line = new QHBoxLayout(header);
    line->setContentsMargins(DivuCardRow::sideInset, 10, DivuCardRow::sideInset, 10);
    line->setSpacing(12);
    m_tile = new DivuIconTile(QStringLiteral("link"), true, 34);
    line->addWidget(m_tile, 0, Qt::AlignVCenter);
    // Sits in the same place as m_tile; sync() shows one of the two, and tile() returns that same
    // one by the same test.
    m_unlinkedTile = new DivuIconTile(QStringLiteral("link.badge.plus"), false, 34);
    line->addWidget(m_unlinkedTile, 0, Qt::AlignVCenter);
    auto* column = new QVBoxLayout;
    column->setSpacing(3);
    m_title = new DivuText(QString(), DivuFont::system(13, QFont::DemiBold), DivuPalette::text());
    column->addWidget(m_title);
    auto* statusLine = new QHBoxLayout;
    statusLine->setSpacing(6);
    m_dot = new DivuStatusDot(DivuPalette::faint(), 6);
    statusLine->addWidget(m_dot, 0, Qt::AlignVCenter);
    m_status = new DivuText(QString(), DivuFont::system(11.5), DivuPalette::muted());
    // The stretch gives the text the width left beside the dot, as the column's own stretch below
    // pushes the buttons to the row's end.
    statusLine->addWidget(m_status, 1, Qt::AlignVCenter);
    column->addLayout(statusLine);
    line->addLayout(column, 1);
    m_syncNow = new DivuButton(QStringLiteral("Sync Now"));
    m_syncNow->onClick = state.forwarding(&Actions::syncNow);
    line->addWidget(m_syncNow, 0, Qt::AlignVCenter);
    m_link = new DivuButton(QStringLiteral("Link…"), DivuButton::Kind::primary);
    m_link->onClick = state.forwarding(&Actions::showLink);
    line->addWidget(m_link, 0, Qt::AlignVCenter);
    addRow(header);

    m_sharingRow = new DivuToggleRow(QStringLiteral("Share the clipboard"),
                                     QStringLiteral("Copy on your computer, paste on your ") + phone
                                         + QStringLiteral(", and back."),
                                     std::nullopt, divuBinding(state.sharing()));
    // Kept apart from its row because sync() needs both: the switch to refresh its value, the row
    // to hide it.
    m_sharing = m_sharingRow->toggle();
    addRow(m_sharingRow);
    m_phoneRow = new DivuSettingsRow(QStringLiteral("Your ") + phone, std::nullopt, std::nullopt,
                                     DivuPalette::muted(), QString());
    addRow(m_phoneRow);
    m_serverRow = new DivuSettingsRow(QStringLiteral("Server"), std::nullopt, std::nullopt, DivuPalette::muted(),
                                      QString());
    addRow(m_serverRow);

    m_codeRow = new DivuCardRow(nullptr, 9);
    auto* buttons = new QHBoxLayout(m_codeRow);
    buttons->setContentsMargins(DivuCardRow::sideInset, 9, DivuCardRow::sideInset, 9);
    buttons->setSpacing(8);
    m_copy = new DivuButton(QStringLiteral("Copy Link Code"));
    m_copy->setToolTip(copyTooltip);
    // forwarding() returns a callable, hence the second pair of parentheses. The click is wrapped
    // so that it can also change the label, which happens right after the call without waiting for
    // a result. Nothing in this class resets m_copied, so "Copied" stays for as long as the
    // section exists.
    m_copy->onClick = [this] {
        m_state.forwarding(&AppState::Actions::copyLinkCode)();
        m_copied = true;
        sync();
    };
    buttons->addWidget(m_copy);
    m_different = new DivuButton(QStringLiteral("Use a Different Code…"));
    // The same action as the "Link…" button, offered here while a link already exists.
    m_different->onClick = state.forwarding(&Actions::showLink);
    buttons->addWidget(m_different);
    buttons->addStretch(1);
    m_unlink = new DivuButton(QStringLiteral("Unlink…"), DivuButton::Kind::destructive);
    // Doesn't forward the action itself: unlinking erases the history here, so the dialog gets the
    // action and runs it on confirmation.
    m_unlink->onClick = [this] { askToUnlink(); };
    buttons->addWidget(m_unlink);
    addRow(m_codeRow);

    new SettingsSync(state, this, [this] { sync(); });
    // The title, status and values were created empty, so this first pass fills them and hides the
    // form that doesn't apply.
    sync();
}

QString LinkSection::titleLine() const { return m_title->text(); }

QString LinkSection::statusLine() const { return m_status->text(); }

QString LinkSection::phoneValue() const { return valueOf(m_phoneRow)->text(); }

QString LinkSection::serverValue() const { return valueOf(m_serverRow)->text(); }

void LinkSection::askToUnlink()
{
    // m_alert is a QPointer and turns null once the box is destroyed, so there is one question at
    // a time and it can be asked again later.
    if (m_alert)
        return;
    // Set before open(), so that the closing callback, whenever it runs, has the last word on the
    // flag.
    m_confirmUnlink = true;
    // The clip count is read now; the message doesn't follow changes made while the box is open.
    m_alert = SettingsAlert::open(this, QStringLiteral("Unlink this computer?"),
                                  unlinkMessage(m_state.clipCount(), Edition::phone()), QStringLiteral("Unlink"),
                                  m_state.forwarding(&AppState::Actions::unlink), [this] { m_confirmUnlink = false; });
}

void LinkSection::sync()
{
    const bool linked = m_state.linked();
    const StatusLine& status = m_state.status();
    m_tile->setVisible(linked);
    m_unlinkedTile->setVisible(!linked);
    m_title->setText(linked ? QStringLiteral("Linked with your ") + Edition::phone() : QStringLiteral("Not linked yet"));
    m_status->setText(linked ? status.text : QStringLiteral("Pair once with the link code from Pemzo on your phone"));
    // The dot follows the status tone in both forms, although the text beside it is replaced by
    // the pairing hint while unlinked.
    m_dot->setColor(HistoryViewRules::toneColour(status.tone));
    m_syncNow->setVisible(linked);
    m_link->setVisible(!linked);

    m_sharing->sync();
    m_sharingRow->setVisible(linked);
    // The values are written even while their rows are hidden, so a row that appears is already up
    // to date.
    valueOf(m_phoneRow)->setText(phoneLineText(m_state.phoneLine(), Edition::phone()));
    m_phoneRow->setVisible(linked);
    valueOf(m_serverRow)->setText(m_state.server().value_or(QString()));
    // The one row with a second condition: being linked isn't enough when no server is known, as
    // the value would be empty.
    m_serverRow->setVisible(linked && m_state.server().has_value());
    m_copy->setText(m_copied ? QStringLiteral("Copied") : QStringLiteral("Copy Link Code"));
    m_codeRow->setVisible(linked);
}

} // namespace pemzo
