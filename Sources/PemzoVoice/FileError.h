#pragma once

#include <QByteArray>
#include <QString>

#include <exception>

namespace pemzo {

// A folder or file operation of the voice side failed: where, and why.
struct FileError : std::exception {
    FileError(QString path, QString reason);
    QString path;
    QString reason;
    // "<path>: <reason>"
    QString description() const { return QString::fromUtf8(m_what); }
    const char* what() const noexcept override { return m_what.constData(); }

private:
    QByteArray m_what;
};

} // namespace pemzo
