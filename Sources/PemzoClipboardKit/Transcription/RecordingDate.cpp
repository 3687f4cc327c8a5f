#include "PemzoClipboardKit/Transcription/RecordingDate.h"

#include "PemzoVoice/Transcription/AsyncWork.h"

#include <QFile>
#include <QFileInfo>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/parseutils.h>
}

#include <fcntl.h>
#include <sys/stat.h>

namespace pemzo::RecordingDate {

namespace {

std::optional<QDateTime> tagged(const AVDictionary* metadata)
{
    const AVDictionaryEntry* entry = av_dict_get(metadata, "creation_time", nullptr, 0);
    if (!entry || !entry->value)
        return std::nullopt;
    int64_t micros = 0;
    if (av_parse_time(&micros, entry->value, 0) < 0)
        return std::nullopt;
    return QDateTime::fromMSecsSinceEpoch(micros / 1000);
}

} // namespace

QCoro::Task<std::optional<QDateTime>> of(QUrl url)
{
    const QString path = url.toLocalFile();
    QCoro::Task<std::optional<QDateTime>> reading =
        AsyncWork::unlessCancelled<std::optional<QDateTime>>({}, [path] { return read(path); });
    co_return co_await std::move(reading);
}

std::optional<QDateTime> read(const QString& path)
{
    if (const std::optional<QDateTime> date = declared(path))
        return date;
    return born(path);
}

std::optional<QDateTime> declared(const QString& path)
{
    // A pipe or a device could hold the open forever.
    if (path.isEmpty() || !QFileInfo(path).isFile())
        return std::nullopt;
    // Only the file itself: a name must not pick another protocol, and a
    // playlist must not reach further.
    const QByteArray name = "file:" + QFile::encodeName(QFileInfo(path).absoluteFilePath());
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    AVFormatContext* format = nullptr;
    const int opened = avformat_open_input(&format, name.constData(), nullptr, &options);
    av_dict_free(&options);
    if (opened < 0)
        return std::nullopt;
    std::optional<QDateTime> date = tagged(format->metadata);
    if (!date && format->nb_streams > 0)
        date = tagged(format->streams[0]->metadata);
    avformat_close_input(&format);
    return date;
}

std::optional<QDateTime> born(const QString& path)
{
    struct statx status {};
    if (path.isEmpty()
        || ::statx(AT_FDCWD, QFile::encodeName(path).constData(), AT_STATX_SYNC_AS_STAT, STATX_BTIME, &status) != 0
        || !(status.stx_mask & STATX_BTIME))
        return std::nullopt;
    return QDateTime::fromMSecsSinceEpoch(qint64(status.stx_btime.tv_sec) * 1000 + status.stx_btime.tv_nsec / 1'000'000);
}

} // namespace pemzo::RecordingDate
