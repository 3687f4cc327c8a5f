/*
 * Builds the tagged and multi-line pieces of text that make up prompts.
 */
#include "PemzoSyncCore/AI/PromptText.h"

#include <QStringList>

namespace pemzo {

QString PromptText::escapeText(const QString& text)
{
    // The replacement works on a copy, as QString::replace changes its object. The match is exact,
    // so other closing tags pass unchanged.
    return QString(text).replace(QLatin1String("</text>"), QLatin1String("<\\/text>"));
}

QString PromptText::escapeContext(const QString& value)
{
    return QString(value).replace(QLatin1String("</"), QLatin1String("<\\/"));
}

QString PromptText::textBlock(const QString& text)
{
    // The text is escaped here, so callers pass it raw; escaping it first is not needed.
    return QStringLiteral("<text>\n") + escapeText(text) + QStringLiteral("\n</text>");
}

QString PromptText::lines(std::initializer_list<const char*> parts)
{
    QStringList joined;
    for (const char* part : parts)
        joined.append(QString::fromUtf8(part));
    return joined.join(u'\n');
}

} // namespace pemzo
