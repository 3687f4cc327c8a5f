#pragma once

#include <QByteArray>
#include <QString>

#include <exception>

namespace pemzo {

// Reads the sound of a user's audio or video file. For now it holds only
// the error that file transcription and the local model's download report
// about files they can't use.
class AudioFileReader final {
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
};

} // namespace pemzo
