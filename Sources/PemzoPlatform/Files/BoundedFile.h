#pragma once

#include <QByteArray>
#include <QString>

namespace pemzo {

// A file that comes from outside, read whole only when it is a regular file
// no larger than what its kind can be. The kind and the size are checked
// before anything is read: a folder, a pipe or a device is never read (so
// never waited on), and a file past the bound is refused unread. One that
// grows past it while it is read is refused too. Any thread.
class BoundedFile {
public:
    enum class Problem { none, missing, folder, notRegular, tooLarge, unreadable };

    // mostBytes: below 2 GB.
    [[nodiscard]] static BoundedFile read(const QString& path, qint64 mostBytes);
    // Whether the path names a regular file, without opening or reading it;
    // no bytes either way. For readers that read a file of any size as it comes.
    [[nodiscard]] static BoundedFile examine(const QString& path);

    bool ok() const { return m_problem == Problem::none; }
    Problem problem() const { return m_problem; }
    // Empty unless read.
    const QByteArray& bytes() const { return m_bytes; }
    QByteArray takeBytes() { return std::move(m_bytes); }
    // The size the file system gave; -1 when it gave none.
    qint64 size() const { return m_size; }
    // Why it wasn't read, to follow the file's name: "doesn't exist", "is a
    // folder", "isn't a regular file", "is too large (more than 4 KB)",
    // "can't be read (Permission denied)"; empty when it was read.
    QString reason() const;

    // "4 KB", "16 MB": the bound as the reasons give it.
    static QString sizeText(qint64 bytes);

private:
    BoundedFile(Problem problem, qint64 mostBytes, qint64 size, int error = 0);

    Problem m_problem = Problem::none;
    qint64 m_most = 0;
    qint64 m_size = -1;
    int m_error = 0;
    QByteArray m_bytes;
};

} // namespace pemzo
