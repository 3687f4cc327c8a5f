/*
 * Damages SQLite files in place by writing 0xa5 bytes over one leaf page or over the first 100
 * bytes, and returns false when the file can't be opened, read or written as needed.
 */
#include "Support/DamagedDatabase.h"

#include <QFile>
#include <QList>
#include <QtEndian>

namespace pemzo::test {

namespace {

// The leaf pages of index b-trees (the kind a WITHOUT ROWID table is made of).
constexpr char indexLeafPage = 0x0a;

bool overwrite(QFile& file, qint64 offset, qint64 length)
{
    return file.seek(offset) && file.write(QByteArray(length, '\xa5')) == length && file.flush();
}

} // namespace

bool DamagedDatabase::smashLeafPage(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite))
        return false;
    const QByteArray header = file.read(100);
    if (header.size() < 100)
        return false;
    // Bytes 16 and 17 hold the page size, big-endian; 1 stands for 65536, which 16 bits can't
    // hold.
    qint64 pageSize = qFromBigEndian<quint16>(header.constData() + 16);
    if (pageSize == 1)
        pageSize = 65536;
    QList<qint64> leaves;
    // The first page is skipped because it begins with the file header, not with a page type.
    for (qint64 offset = pageSize; offset + pageSize <= file.size(); offset += pageSize) {
        file.seek(offset);
        if (file.read(1) == QByteArray(1, indexLeafPage))
            leaves.append(offset);
    }
    if (leaves.size() < 3)
        return false;
    // With 3 leaves this picks index 1, with 4 index 2, so the first and last stay whole.
    return overwrite(file, leaves[leaves.size() / 2], pageSize);
}

bool DamagedDatabase::smashHeader(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadWrite) && overwrite(file, 0, 100);
}

} // namespace pemzo::test
