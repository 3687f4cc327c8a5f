#pragma once

#include "PemzoSyncCore/Store/BackupArchive.h"

#include <QList>
#include <QPair>

#include <stdexcept>

namespace pemzo::test {

// The bound tests read an archive's entries back with: any entry they wrote.
inline constexpr qint64 anyEntrySize = qint64(1) << 30;

// A backup archive held in memory, writer and reader in one. It can be told
// to fail: the writer after a number of entries, the reader on every read.
class MemoryArchive final : public BackupArchiveWriter, public BackupArchiveReader {
public:
    struct Failure : std::runtime_error {
        using std::runtime_error::runtime_error;
    };

    void add(const QString& name, const QByteArray& data) override;
    QStringList names(const QString& prefix) const override;
    // An entry past mostBytes throws MacBackup::Failure damaged, as the file's reader does.
    std::optional<QByteArray> data(const QString& name, qint64 mostBytes) const override;

    const QList<QPair<QString, QByteArray>>& entries() const { return m_entries; }
    // The writer throws Failure when asked to add entry number count + 1.
    void failAfter(int count) { m_failAfter = count; }
    // Every read throws Failure.
    void failReads(bool fail) { m_failReads = fail; }

private:
    QList<QPair<QString, QByteArray>> m_entries;
    int m_failAfter = -1;
    bool m_failReads = false;
};

} // namespace pemzo::test
