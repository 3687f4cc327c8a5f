#include "PemzoVoice/Transcription/AudioFileReader.h"

namespace pemzo {

AudioFileReader::Problem::Problem(Kind k, QString text) : kind(k), reason(std::move(text))
{
    m_what = description().toUtf8();
}

QString AudioFileReader::Problem::description() const
{
    switch (kind) {
    case Kind::unreadable:
        return QStringLiteral("The file couldn't be read (") + reason + QStringLiteral(").");
    case Kind::noAudio:
        return QStringLiteral("The file has no sound to transcribe.");
    }
    return {};
}

} // namespace pemzo
