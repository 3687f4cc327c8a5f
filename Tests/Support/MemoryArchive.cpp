/*
 * Keeps archive entries in a list in the order they were added, and throws on demand so that tests
 * can see how callers handle failing writes and reads. Duplicate names are kept, not replaced.
 */
#include "Support/MemoryArchive.h"

#include "PemzoSyncCore/Backup/BackupFailure.h"

namespace pemzo::test {

void MemoryArchive::add(const QString& name, const QByteArray& data)
{
    // After failAfter(2), two entries fit and the third add throws; a negative limit turns this
    // off.
    if (m_failAfter >= 0 && m_entries.size() >= m_failAfter)
        throw Failure("archive write failed");
    m_entries.append({name, data});
}

QStringList MemoryArchive::names(const QString& prefix) const
{
    if (m_failReads)
        throw Failure("archive read failed");
    QStringList list;
    for (const auto& entry : m_entries)
        if (entry.first.startsWith(prefix))
            list.append(entry.first);
    return list;
}

std::optional<QByteArray> MemoryArchive::data(const QString& name, qint64 mostBytes) const
{
    if (m_failReads)
        throw Failure("archive read failed");
    // A later entry of the same name shadows an earlier one.
    for (auto it = m_entries.crbegin(); it != m_entries.crend(); ++it) {
        if (it->first != name)
            continue;
        // The bound applies to the newest entry of that name, and an entry of exactly mostBytes
        // still passes.
        if (it->second.size() > mostBytes)
            throw MacBackup::Failure::damaged(name);
        return it->second;
    }
    return std::nullopt;
}

} // namespace pemzo::test
