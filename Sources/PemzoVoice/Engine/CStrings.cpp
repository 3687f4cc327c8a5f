#include "PemzoVoice/Engine/CStrings.h"

namespace pemzo {

const char* CStrings::operator()(const QString& text)
{
    // A QByteArray's buffer doesn't move when the vector does.
    m_pointers.push_back(text.toUtf8());
    return m_pointers.back().constData();
}

} // namespace pemzo
