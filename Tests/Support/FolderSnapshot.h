#pragma once

#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QString>
#include <QStringList>

#include <sys/stat.h>

namespace pemzo::test {

// Everything under a folder, as a test that must change nothing compares it:
// every entry's mode and every file's bytes, by path below the folder.
//
//     const FolderSnapshot before(data);
//     ...
//     QCOMPARE(before.changesIn(FolderSnapshot(data)), QStringList());
struct FolderSnapshot {
    explicit FolderSnapshot(const QString& root)
    {
        const QDir base(root);
        entries.insert(QStringLiteral("."), modeOf(root));
        QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            QByteArray entry = modeOf(path);
            if (it.fileInfo().isFile()) {
                QFile file(path);
                entry += file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
            }
            entries.insert(base.relativeFilePath(path), entry);
        }
    }

    // "added <path>", "gone <path>" and "changed <path>", in path order.
    QStringList changesIn(const FolderSnapshot& later) const
    {
        QStringList changes;
        for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
            if (!later.entries.contains(it.key()))
                changes.append(QStringLiteral("gone ") + it.key());
            else if (later.entries.value(it.key()) != it.value())
                changes.append(QStringLiteral("changed ") + it.key());
        }
        for (auto it = later.entries.cbegin(); it != later.entries.cend(); ++it) {
            if (!entries.contains(it.key()))
                changes.append(QStringLiteral("added ") + it.key());
        }
        return changes;
    }

    QMap<QString, QByteArray> entries;

private:
    static QByteArray modeOf(const QString& path)
    {
        struct stat info {};
        if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
            return QByteArray("<missing> ");
        return QByteArray::number(info.st_mode, 8) + ' ';
    }
};

} // namespace pemzo::test
