#pragma once

#include "PemzoPlatform/Secrets/MemoryKeychain.h"
#include "PemzoVoice/DictationHistory/DictationHistory.h"
#include "Support/FakeClock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace pemzo::test {

// Histories in a fresh temporary folder over an in-memory keychain and a
// fake clock; each test's init() calls reset().
class DictationHistoryFixture {
public:
    static inline const QString service = QStringLiteral("app.pemzo.test.dictations");
    static inline const QString account = QStringLiteral("dictation-key");
    static constexpr qint64 now = 1'750'000'000'000;

    void reset()
    {
        m_root = std::make_unique<QTemporaryDir>();
        QVERIFY(m_root->isValid());
        m_keychain = std::make_unique<MemoryKeychain>();
        m_clock = std::make_unique<FakeClock>(now);
    }

    // The history's folder, made by the history itself on first need.
    QString dir() const { return m_root->filePath(QStringLiteral("history")); }
    QString path(const QString& name) const { return dir() + QLatin1Char('/') + name; }
    std::unique_ptr<DictationHistory> history(RecordingCodec codec = {})
    {
        return std::make_unique<DictationHistory>(dir(), service, account, *m_keychain, *m_clock, std::move(codec));
    }
    MemoryKeychain& keychain() { return *m_keychain; }
    QByteArray storedKey() const { return m_keychain->read(service, account).data; }

    // Writes a file, making its folders.
    static void writeFile(const QString& path, const QByteArray& bytes = "x")
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(path));
        file.write(bytes);
    }
    static QByteArray readFile(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private:
    std::unique_ptr<QTemporaryDir> m_root;
    std::unique_ptr<MemoryKeychain> m_keychain;
    std::unique_ptr<FakeClock> m_clock;
};

} // namespace pemzo::test
