/*
 * Turns key presses in the picker into a moved highlight or a reported choice. The setters store
 * what is shown and emit signals that the view answers by laying out or repainting. A choice goes
 * out through the choose callback and leaves the rows and highlight as they are.
 */
#include "PemzoClipboardKit/Rewrite/RewritePickerModel.h"

#include <QRegularExpression>

#include <algorithm>

namespace pemzo {

RewritePickerModel::RewritePickerModel(QObject* parent) : QObject(parent) {}

void RewritePickerModel::setProfiles(const QList<AIProfile>& profiles)
{
    m_profiles = profiles;
    Q_EMIT profilesChanged();
}

void RewritePickerModel::setShortcuts(const QMap<QString, Shortcut>& shortcuts)
{
    m_shortcuts = shortcuts;
    Q_EMIT shortcutsChanged();
}

void RewritePickerModel::setPreview(const QString& preview)
{
    m_preview = preview;
    Q_EMIT previewChanged();
}

void RewritePickerModel::setSelected(int index)
{
    if (m_selected == index)
        return;
    m_selected = index;
    Q_EMIT selectedChanged();
}

bool RewritePickerModel::handle(quint16 keyCode, const QString& characters)
{
    const int count = int(m_profiles.size());
    switch (keyCode) {
    case returnKey:
    case enterKey:
        if (m_selected >= 0 && m_selected < count)
            choose(m_profiles.at(m_selected));
        return true;
    case tabKey:
    case downKey:
        // With 3 rows and index 2 highlighted this is min(3, 2) = 2, so the highlight stops at the
        // end instead of wrapping. With no rows it is min(1, 0) = 0.
        setSelected(std::min(m_selected + 1, std::max(count - 1, 0)));
        return true;
    case upKey:
        setSelected(std::max(m_selected - 1, 0));
        return true;
    case escapeKey:
        choose(std::nullopt);
        return true;
    default:
        break;
    }
    // A whole decimal number, a sign allowed, as the Mac's integer parse reads it.
    static const QRegularExpression number(QStringLiteral("^[+-]?[0-9]+$"));
    if (!number.match(characters).hasMatch())
        return false;
    bool ok = false;
    const int n = characters.toInt(&ok);
    // Overflow clears ok. "+3" picks index 2 when there are at least three rows, while "12" is
    // refused even with twelve, since the digits reach only nine.
    if (!ok || n < 1 || n > 9 || n > count)
        return false;
    choose(m_profiles.at(n - 1));
    return true;
}

QString RewritePickerModel::oneLine(const QString& text)
{
    static const QRegularExpression space(QStringLiteral("\\s+"), QRegularExpression::UseUnicodePropertiesOption);
    QString line = text;
    line.replace(space, QStringLiteral(" "));
    return line;
}

} // namespace pemzo
