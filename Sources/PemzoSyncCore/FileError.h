#pragma once

#include "PemzoPlatform/Process/UniqueFd.h"

#include <QByteArray>
#include <QString>

#include <exception>

namespace pemzo {

// A folder or file operation failed: where, and why.
struct FileError : std::exception {
    FileError(QString path, QString reason);
    // The reason is the system's text for the error number.
    static FileError fromErrno(QString path, int error);
    QString path;
    QString reason;
    // "<path>: <reason>"
    QString description() const { return QString::fromUtf8(m_what); }
    const char* what() const noexcept override { return m_what.constData(); }

private:
    QByteArray m_what;
};

// Reads of an open file until `count` bytes are in, or the file ends: fewer
// come back only at its end. Throws FileError naming `path`.
qsizetype readUpTo(int fd, char* into, qsizetype count, const QString& path);
// The same at a position of the file, which the descriptor's own position
// doesn't follow; past the end nothing comes back.
qsizetype readAt(int fd, qint64 offset, char* into, qsizetype count, const QString& path);
// Writes all `count` bytes. Throws FileError naming `path`.
void writeAll(int fd, const char* data, qsizetype count, const QString& path);

// The whole of a regular file of at most mostBytes (below 2 GB), read only
// once both are known (BoundedFile). Throws FileError naming the path, with
// the reason: "isn't a regular file", "is too large (more than 4 KB)", …
[[nodiscard]] QByteArray readWhole(const QString& path, qint64 mostBytes);

// Opens the file for writing, created or emptied, with mode 0600 also when it
// was there with another. Throws FileError.
[[nodiscard]] UniqueFd createPrivateFile(const QString& path);

} // namespace pemzo
