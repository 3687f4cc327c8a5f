/*
 * Keeps one backup's manifest and the phase of its restore, and words the backup's counts, size
 * and date for display. Each setter stores its value before it signals, so a listener that reads
 * the model in its slot gets the new state. The wording itself sits in static functions that take
 * the locale, so it needs no model. Dates are tried with ICU's "at" joining first, then ICU's
 * standard joining, then Qt's own format.
 */
#include "PemzoClipboardKit/Backup/RestoreModel.h"

#include <QDateTime>
#include <QStringList>
#include <QTimeZone>

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unicode/ures.h>

#include <memory>

namespace pemzo {

namespace {

// "1 clip", "1,204 clips": the singular only for exactly one.
QString counted(qint64 count, const QString& one, const QLocale& locale)
{
    // The plural is a bare "s", so the noun passed in must form its plural that way; a count of 0
    // takes it too, "0 clips".
    return locale.toString(count) + QLatin1Char(' ') + one + (count == 1 ? QString() : QStringLiteral("s"));
}

QString fromIcu(const icu::UnicodeString& text)
{
    // Both sides hold UTF-16, so the units are copied as they are; the length is passed because
    // ICU's buffer need not end in a null.
    return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

// The locale's "at" joining of a long date and a time ("{1} 'at' {0}"), as
// the date formatter's standard joining ("{1}, {0}") doesn't use it; empty
// when the locale's data has none.
QString atTimePattern(const icu::Locale& where)
{
    // One status runs through the whole chain: once a lookup fails, the later ICU calls return
    // without doing anything, so a missing table needs no check of its own and the pattern stays
    // empty.
    UErrorCode status = U_ZERO_ERROR;
    UResourceBundle* bundle = ures_open(nullptr, where.getName(), &status);
    UResourceBundle* calendar = ures_getByKey(bundle, "calendar", nullptr, &status);
    UResourceBundle* gregorian = ures_getByKey(calendar, "gregorian", nullptr, &status);
    UResourceBundle* patterns = ures_getByKey(gregorian, "DateTimePatterns%atTime", nullptr, &status);
    QString pattern;
    if (U_SUCCESS(status) && ures_getSize(patterns) >= 2) {
        int32_t length = 0;
        // The text belongs to the bundle, so it is copied into the QString before the bundles are
        // closed.
        const UChar* text = ures_getStringByIndex(patterns, 1, &length, &status); // the long style
        if (U_SUCCESS(status))
            pattern = QString(reinterpret_cast<const QChar*>(text), length);
    }
    ures_close(patterns);
    ures_close(gregorian);
    ures_close(calendar);
    ures_close(bundle);
    return pattern;
}

// The long relative date and the short time, joined by the locale's "at".
QString atTime(qint64 millis, const icu::Locale& where)
{
    QString pattern = atTimePattern(where);
    const std::unique_ptr<icu::DateFormat> date(icu::DateFormat::createDateInstance(icu::DateFormat::kLongRelative, where));
    const std::unique_ptr<icu::DateFormat> time(icu::DateFormat::createTimeInstance(icu::DateFormat::kShort, where));
    // An empty result tells whenOf to fall back to the standard joining.
    if (pattern.isEmpty() || !date || !time)
        return {};
    icu::UnicodeString day;
    icu::UnicodeString clock;
    date->format(UDate(millis), day);
    time->format(UDate(millis), clock);
    // Quoted literals as the date patterns quote them: 'at' is at, '' an apostrophe.
    pattern.replace(QStringLiteral("''"), QStringLiteral("\uFFFF"));
    // Doubled quotes are parked as U+FFFF by now, so this takes just the quoting ones: "{1} 'at'
    // {0}" becomes "{1} at {0}".
    pattern.remove(QLatin1Char('\''));
    pattern.replace(QStringLiteral("\uFFFF"), QStringLiteral("'"));
    // The values go in after the quotes are dealt with, so an apostrophe inside a formatted date
    // survives.
    return pattern.replace(QStringLiteral("{1}"), fromIcu(day)).replace(QStringLiteral("{0}"), fromIcu(clock));
}

} // namespace

RestoreModel::RestoreModel(MacBackup::Manifest manifest, QObject* parent)
    : QObject(parent)
    , m_manifest(std::move(manifest))
{
}

void RestoreModel::setManifest(const MacBackup::Manifest& manifest)
{
    m_manifest = manifest;
    // Sent even when the new manifest equals the old one.
    Q_EMIT manifestChanged();
}

void RestoreModel::setPhase(const Phase& phase)
{
    m_phase = phase;
    Q_EMIT phaseChanged();
}

QString RestoreModel::size() const
{
    qint64 bytes = 0;
    for (const MacBackup::Part& part : m_manifest.parts)
        bytes += part.size;
    // SI units step by 1000, so parts of 41,000,000 and 300,000 bytes give 41.3 MB.
    return QLocale().formattedDataSize(bytes, 1, QLocale::DataSizeSIFormat);
}

QString RestoreModel::contentsOf(const MacBackup::Stats& stats, const QLocale& locale)
{
    QStringList phrases;
    // Images are counted among the clips, so they never stand alone.
    if (stats.clips >= 1) {
        QString clips = counted(stats.clips, QStringLiteral("clip"), locale);
        if (stats.images >= 1)
            clips += QStringLiteral(" and ") + counted(stats.images, QStringLiteral("image"), locale);
        phrases.append(clips);
    }
    if (stats.dictations >= 1) {
        QString dictations = counted(stats.dictations, QStringLiteral("dictation"), locale);
        if (stats.recordings >= 1)
            dictations += QStringLiteral(" (") + locale.toString(stats.recordings) + QStringLiteral(" with recordings)");
        phrases.append(dictations);
    }
    if (stats.words >= 1)
        phrases.append(counted(stats.words, QStringLiteral("word"), locale));
    if (stats.shortcuts >= 1)
        phrases.append(counted(stats.shortcuts, QStringLiteral("shortcut"), locale));
    if (stats.modes >= 1)
        phrases.append(counted(stats.modes, QStringLiteral("style"), locale));
    // Added whatever the counts are, so the result is not empty even for a backup with no clips,
    // dictations or words.
    phrases.append(QStringLiteral("your settings"));
    return phrases.join(QStringLiteral(" \u00B7 "));
}

QString RestoreModel::whenOf(qint64 millis, const QLocale& locale)
{
    const icu::Locale where(locale.name().toLatin1().constData());
    QString text = atTime(millis, where);
    if (text.isEmpty()) {
        const std::unique_ptr<icu::DateFormat> format(
            icu::DateFormat::createDateTimeInstance(icu::DateFormat::kLongRelative, icu::DateFormat::kShort, where));
        if (!format)
            return locale.toString(QDateTime::fromMSecsSinceEpoch(millis), QLocale::LongFormat);
        icu::UnicodeString formatted;
        format->format(UDate(millis), formatted);
        text = fromIcu(formatted);
    }
    // The relative day stands inside a sentence: "… of today at 3:15 PM?".
    const QTimeZone zone = QTimeZone::systemTimeZone();
    // Both days are taken in the system's zone, the one the formatted text uses; otherwise a
    // backup made near midnight could count as the wrong day. Today and yesterday lose their
    // capital, while a month name such as "December" keeps it.
    const QDate day = QDateTime::fromMSecsSinceEpoch(millis, zone).date();
    const QDate today = QDateTime::currentDateTime().toTimeZone(zone).date();
    if (!text.isEmpty() && (day == today || day == today.addDays(-1)))
        text[0] = text[0].toLower();
    return text;
}

QString RestoreModel::doneText(const BackupContents::Restored& restored, const QLocale& locale)
{
    // Kinds with a count of zero are left out, so restoring 2 words alone gives "Back: 2 words,
    // your settings, shortcuts and styles."
    QStringList parts;
    if (restored.clips > 0)
        parts.append(counted(restored.clips, QStringLiteral("clip"), locale));
    if (restored.dictations > 0)
        parts.append(counted(restored.dictations, QStringLiteral("dictation"), locale));
    if (restored.words > 0)
        parts.append(counted(restored.words, QStringLiteral("word"), locale));
    parts.append(QStringLiteral("your settings, shortcuts and styles"));
    return QStringLiteral("Back: ") + parts.join(QStringLiteral(", "))
        + QStringLiteral(". Pemzo Clipboard restarts in a moment to use your settings.");
}

} // namespace pemzo
