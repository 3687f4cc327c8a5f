#include "PemzoVoice/FileError.h"

namespace pemzo {

FileError::FileError(QString path, QString reason) : path(std::move(path)), reason(std::move(reason))
{
    m_what = (this->path + QStringLiteral(": ") + this->reason).toUtf8();
}

} // namespace pemzo
