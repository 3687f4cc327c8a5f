#pragma once

#include "PemzoClipboardKit/Diagnostics/DiagnosticCheck.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace pemzo {

// The support log a user saves and sends: what runs where, the last checks,
// the recent problems and the application's own log lines. It holds no clip,
// no dictated text and no key: the log lines never do.
namespace SupportLog {

struct Facts {
    QString version;
    std::optional<QString> build;
    QString system; // the operating system's name and version
    QDateTime started;
    QString memory;
    QList<DiagnosticCheck> checks;
    QStringList problems; // newest first
};

// Lines of the log ring from this long before the launch on.
inline constexpr qint64 sinceLaunchMs = 5000;

QString header(const Facts& facts);
// "Pemzo Clipboard log 2025-03-04-0915.txt", in local time.
QString fileName(const QDateTime& now);
// Writes the text as UTF-8 in one piece, readable by its owner only; false
// when it couldn't be written.
[[nodiscard]] bool write(const QString& path, const QString& text);

} // namespace SupportLog

} // namespace pemzo
