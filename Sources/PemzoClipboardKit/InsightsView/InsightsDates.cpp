/*
 * Writes calendar days in a locale's own order, through ICU. The public methods differ only in the
 * fields they pass to formatted, which finds or makes the format for that locale and those fields,
 * and falls back to Qt's short date if ICU can't supply one.
 */
#include "PemzoClipboardKit/InsightsView/InsightsDates.h"

#include <QHash>
#include <QTimeZone>

#include <unicode/datefmt.h>
#include <unicode/dtptngen.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <memory>

namespace pemzo {

namespace {

// A marker that makeFormat checks for, not a list of fields: it picks ICU's ready medium style.
const QString mediumStyle = QStringLiteral("medium");

icu::Locale icuLocale(const QLocale& locale)
{
    // Qt's "C" has no ICU counterpart; its fixed English one is the nearest.
    const QString name = locale == QLocale::c() ? QStringLiteral("en_US_POSIX") : locale.name();
    return icu::Locale(name.toUtf8().constData());
}

std::unique_ptr<icu::DateFormat> makeFormat(const QString& skeleton, const icu::Locale& locale)
{
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::DateFormat> format;
    if (skeleton == mediumStyle) {
        format.reset(icu::DateFormat::createDateInstance(icu::DateFormat::kMedium, locale));
    } else {
        std::unique_ptr<icu::DateTimePatternGenerator> generator(
            icu::DateTimePatternGenerator::createInstance(locale, status));
        if (U_FAILURE(status))
            return nullptr;
        // ICU chooses order and punctuation for the fields: MMMd gives Jan 5 in US English and 5
        // Jan in British.
        const icu::UnicodeString pattern = generator->getBestPattern(
            icu::UnicodeString(reinterpret_cast<const char16_t*>(skeleton.utf16()), int32_t(skeleton.size())), status);
        if (U_FAILURE(status))
            return nullptr;
        format = std::make_unique<icu::SimpleDateFormat>(pattern, locale, status);
    }
    // createDateInstance reports failure by a null pointer, not through status, so both are
    // checked.
    if (!format || U_FAILURE(status))
        return nullptr;
    // The dates come in as noon UTC of the calendar day.
    format->adoptTimeZone(icu::TimeZone::getGMT()->clone());
    return format;
}

// Made once per locale and fields; the window draws on the main thread only.
QString formatted(const QDate& day, const QLocale& locale, const QString& skeleton)
{
    static QHash<QString, std::shared_ptr<icu::DateFormat>> formats;
    const QString key = locale.name() + QLatin1Char('|') + skeleton;
    auto it = formats.find(key);
    // A failed format is stored as null too, so it isn't tried again on each call.
    if (it == formats.end())
        it = formats.insert(key, std::shared_ptr<icu::DateFormat>(makeFormat(skeleton, icuLocale(locale))));
    if (!*it)
        return locale.toString(day, QLocale::ShortFormat);
    // Noon in the format's own zone, so the day written is the day passed in, whatever the
    // computer's zone.
    const UDate at = UDate(QDateTime(day, QTime(12, 0), QTimeZone::utc()).toMSecsSinceEpoch());
    icu::UnicodeString text;
    (*it)->format(at, text);
    return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

} // namespace

QString InsightsDates::dayLabel(const QDate& day, const QLocale& locale)
{
    return formatted(day, locale, QStringLiteral("EEEMMMd"));
}

QString InsightsDates::axisLabel(const QDate& day, const QLocale& locale)
{
    return formatted(day, locale, QStringLiteral("MMMd"));
}

QString InsightsDates::mediumDate(const QDate& day, const QLocale& locale)
{
    return formatted(day, locale, mediumStyle);
}

} // namespace pemzo
