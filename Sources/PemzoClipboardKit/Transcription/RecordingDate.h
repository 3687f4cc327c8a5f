#pragma once

#include <QDateTime>
#include <QString>
#include <QUrl>

#include <QCoroTask>

#include <optional>

namespace pemzo {

// When a recording was made: the creation time its container declares (the
// file's, else its first stream's), else the file's birth time.
namespace RecordingDate {

// The reading runs on the thread pool.
QCoro::Task<std::optional<QDateTime>> of(QUrl url);

// Blocking.
std::optional<QDateTime> read(const QString& path);

// The parts, for tests: the container's tag, and the birth time.
std::optional<QDateTime> declared(const QString& path);
std::optional<QDateTime> born(const QString& path);

} // namespace RecordingDate

} // namespace pemzo
