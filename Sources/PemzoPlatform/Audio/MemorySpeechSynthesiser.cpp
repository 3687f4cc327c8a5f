/*
 * Notes each text, even when the call then fails, and succeeds only if all the given bytes were
 * written.
 */
#include "PemzoPlatform/Audio/MemorySpeechSynthesiser.h"

#include <QFile>

namespace pemzo {

bool MemorySpeechSynthesiser::speak(const QString& text, const QString& wavPath)
{
    m_spoken.append(text);
    if (!m_wav)
        return false;
    QFile file(wavPath);
    return file.open(QIODevice::WriteOnly) && file.write(*m_wav) == m_wav->size();
}

} // namespace pemzo
