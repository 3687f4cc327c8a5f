#include "PemzoVoice/TextRules/WordLists.h"

#include "PemzoSyncCore/ProblemLog.h"

#include <QFile>
#include <QStringView>

#include <atomic>

namespace pemzo::WordLists {

namespace {

QString& pathSetting()
{
    static QString path = QString::fromLatin1(systemPath);
    return path;
}

std::atomic<int> loads{0};

// A single scalar with the Lowercase property, or a character that
// lower-casing leaves alone and upper-casing changes.
bool beginsLowercase(QStringView line)
{
    const char32_t first = QStringView(line).toUcs4().value(0);
    if (QChar::isLower(first))
        return true;
    const QString character = QString::fromUcs4(&first, 1);
    return character.toLower() == character && character.toUpper() != character;
}

} // namespace

QSet<QString> load(const QString& path)
{
    ++loads;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QString text = QString::fromUtf8(file.readAll());
    QSet<QString> set;
    for (QStringView line : QStringView(text).split(u'\n', Qt::SkipEmptyParts)) {
        if (beginsLowercase(line))
            set.insert(line.toString());
    }
    return set;
}

const QSet<QString>& lowercase()
{
    // A function-local static is initialised once, by whichever thread comes
    // first; the others wait for it.
    static const QSet<QString> set = [] {
        QSet<QString> loaded = load(pathSetting());
        if (loaded.isEmpty()) {
            ProblemLog::shared().add(QStringLiteral("dictation"),
                                     QStringLiteral("The system word list (%1) couldn't be read, so dictated "
                                                    "words keep the capitals the recogniser gave them.")
                                         .arg(pathSetting()));
        }
        return loaded;
    }();
    return set;
}

bool isLowercase(const QString& word, const QSet<QString>& set)
{
    QString key;
    for (char32_t c : word.toLower().toUcs4()) {
        if (QChar::isLetter(c) || c == U'\'')
            key.append(QString::fromUcs4(&c, 1));
    }
    if (key.isEmpty())
        return true;
    if (set.contains(key))
        return true;
    if (!key.contains(u'\''))
        return false;
    return set.contains(QString(key).remove(u'\''));
}

bool isLowercase(const QString& word)
{
    return isLowercase(word, lowercase());
}

void setPathForTesting(const QString& path)
{
    pathSetting() = path;
}

int loadCountForTesting()
{
    return loads.load();
}

} // namespace pemzo::WordLists
