#pragma once

// For voice tests only: they link PemzoVoice, which the rest of the support
// code doesn't. Small file helpers of the model store's tests.

#include "PemzoVoice/Models/VoiceModelStore.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QString>
#include <QStringList>
#include <QTest>


namespace pemzo {
// How QCOMPARE shows a health.
inline char* toString(const VoiceModelStore::Health& health)
{
    return QTest::toString(health.isOk() ? QStringLiteral("ok")
                                         : QStringLiteral("damaged: ") + health.files.join(QStringLiteral(", ")));
}
} // namespace pemzo

namespace pemzo::test {

// The file's bytes; empty when it can't be read.
inline QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Writes a fixture file, making its folders; a failure ends the test program.
inline void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("can't write a fixture file");
}

// The names in the folder, hidden ones too, sorted.
inline QStringList folderEntries(const QString& folder, QDir::Filters kinds = QDir::AllEntries | QDir::System)
{
    return QDir(folder).entryList(kinds | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

inline QString sha256Hex(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// The same bytes for the same seed.
inline QByteArray randomBytes(qsizetype size, quint32 seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator random(seed);
    for (char& byte : bytes)
        byte = char(random.generate());
    return bytes;
}

} // namespace pemzo::test
