#pragma once

#include "PemzoClipboardKit/Design/DivuMenuHeader.h"
#include "PemzoClipboardKit/Dictation/ModeShortcut.h"
#include "PemzoSyncCore/AI/DictationMode.h"
#include "PemzoSyncCore/Backup/BackupManifest.h"
#include "PemzoVoice/Capture/InputLevels.h"
#include "PemzoVoice/DictationHistory/DictationRecord.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <memory>
#include <optional>

namespace pemzo {

class AccountModel;
class AppState;
class HistoryModel;
class RewritePickerModel;

// What single shots of the preview list change in the sample user.
namespace SampleRows {

inline const QString personName = QStringLiteral("Amina");
inline const QString personNameHeard = QStringLiteral("Ameena");
inline const QString hudText = QStringLiteral("Copied. Press Ctrl+V to paste.");
inline const QString deletedToast = QStringLiteral("Deleted “Meeting moved to 4:30 in room…”");
inline const QString email = QStringLiteral("amina.rahman@example.com");

// A recording's waveform: 160 bars of two beating sines.
QByteArray peaks();

// Two dictations into WhatsApp and Terminal; in the failed variant the
// second has no text but the voice model's error.
QList<DictationRecord> dictations(const QDateTime& now, bool failed);
// A sample history that also lists those dictations, filtered to them, the
// first or the second selected; it offers two voice models to process one again.
std::unique_ptr<HistoryModel> dictationModel(const QDateTime& now, bool failed);
// A history with no clips and no link.
std::unique_ptr<HistoryModel> emptyModel();

// "pemzo1:" and the first 16 characters of an encoded link: 23 in all.
QString damagedLinkCode();
// The link window's sentence for a code it can't read; none for one it can.
std::optional<QString> linkError(const QString& code);

// The first built-in style of the custom kind, else the first one.
DictationMode editedMode();
std::optional<ModeShortcut> shortcutOf(const AppState& state, const QString& modeID);

DivuMenuHeaderState menuHeaderState(const AppState& state);

// The built-in styles, Ctrl+Alt+F on "fix", a message and the second row lit.
std::unique_ptr<RewritePickerModel> rewritePicker();

// A meter fed 120 windows of a test tone: five loud, four quiet, again and again.
InputLevels testSignalLevels();

// A backup made a day before `now` on Amina's laptop: 12,480 clips in two parts.
MacBackup::Manifest manifest(const QDateTime& now);

// Signed in, paired, with Google sign-in on offer.
std::unique_ptr<AccountModel> signedInAccount();
// Not signed in, Google sign-in on offer; Linux has no Apple sign-in to offer.
std::shared_ptr<AccountModel> signInOffered();

} // namespace SampleRows

} // namespace pemzo
