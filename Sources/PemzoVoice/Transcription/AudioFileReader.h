#pragma once

#include "PemzoVoice/Transcription/OfflineTranscriber.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <QCoroTask>

#include <atomic>
#include <exception>
#include <memory>
#include <optional>
#include <vector>

namespace pemzo {

class AVAssetReaderReading;

// FFmpeg refused to open a file: its error code and FFmpeg's text for it.
struct FFmpegError : std::exception {
    explicit FFmpegError(int code);
    FFmpegError(int code, QString text);

    int code = 0;
    QString text;

    QString description() const { return text; }
    const char* what() const noexcept override { return m_what.constData(); }
    bool operator==(const FFmpegError& other) const { return code == other.code && text == other.text; }

private:
    QByteArray m_what;
};

// Reads the sound of a user's audio or video file: every sound stream,
// decoded to 16 kHz mono float and mixed by presentation time, a chunk at a
// time. Only a regular file is read ("it is a folder", "it isn't a regular
// file" otherwise), and only sound at a rate a recording has (4 to 768 kHz).
// Forward only, once; one thread at a time, except cancel().
class AudioFileReader final {
    Q_DISABLE_COPY(AudioFileReader)
public:
    // A file that can't be used, with the sentence the user reads.
    struct Problem : std::exception {
        enum class Kind { unreadable, noAudio };

        // "The file couldn't be read (<reason>)."
        static Problem unreadable(QString reason) { return Problem(Kind::unreadable, std::move(reason)); }
        // "The file has no sound to transcribe."
        static Problem noAudio() { return Problem(Kind::noAudio, {}); }

        Kind kind;
        QString reason; // empty for noAudio

        QString description() const;
        const char* what() const noexcept override { return m_what.constData(); }
        bool operator==(const Problem& other) const { return kind == other.kind && reason == other.reason; }

    private:
        Problem(Kind kind, QString reason);
        QByteArray m_what;
    };

    // Which files can be transcribed: those whose type, told by their name,
    // is audio or video or comes from one.
    struct FileTypes {
        bool matches(const QString& path) const;
        // Whether the name's type is a video type.
        bool isVideo(const QString& path) const;
        // Every such type the MIME database knows, for the filters of open dialogs.
        QStringList names() const;
    };

    static constexpr int sampleRate = 16000;
    static const FileTypes fileTypes;

    // Opens the file on the thread pool. Throws Problem, FFmpegError, and
    // OfflineTranscriber::Cancelled within a fifth of a second of
    // `cancelled` turning true, even while the open blocks. Reading then
    // throws Cancelled too once `cancelled` is true.
    static QCoro::Task<std::shared_ptr<AudioFileReader>> open(QUrl url, OfflineTranscriber::CancelTest cancelled);

    // Opens the file on the calling thread. Throws Problem or FFmpegError.
    explicit AudioFileReader(const QUrl& url);
    ~AudioFileReader();

    // The next chunk of samples; nothing at the end, after cancel() and once
    // reading has failed. Throws Problem::unreadable for a file that fails
    // midway.
    std::optional<std::vector<float>> next();
    // From any thread: a read waiting on the file gives up, and next() sees the end.
    void cancel();

    const QUrl& url() const { return m_url; }
    // Seconds, as the container tells; 0 when it doesn't.
    double duration() const { return m_duration; }

private:
    AudioFileReader(const QUrl& url, OfflineTranscriber::CancelTest cancelled);

    QUrl m_url;
    double m_duration = 0;
    std::unique_ptr<AVAssetReaderReading> m_decoding;
};

} // namespace pemzo
