/*
 * Makes a uniquely named folder when constructed and deletes the whole tree when destroyed, so the
 * files in it last as long as the object.
 */
#include "PemzoVoice/SelfChecks/WorkFolder.h"

#include "PemzoSyncCore/FileError.h"

#include <QDir>
#include <QFile>
#include <QUuid>

#include <cerrno>

#include <sys/stat.h>

namespace pemzo {

WorkFolder::WorkFolder(const QString& prefix)
{
    const QString temporary = QDir::tempPath();
    if (!QDir().mkpath(temporary))
        throw FileError(temporary, QStringLiteral("the temporary folder can't be created"));
    m_path = QDir(temporary).filePath(prefix + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
    // mkdir, not mkpath: an existing folder, or a link put in its place, fails.
    if (::mkdir(QFile::encodeName(m_path).constData(), 0700) != 0)
        throw FileError::fromErrno(m_path, errno);
}

// Doesn't run when the constructor throws, so a path that mkdir refused because it already existed
// is not deleted.
WorkFolder::~WorkFolder()
{
    QDir(m_path).removeRecursively();
}

QString WorkFolder::filePath(const QString& name) const
{
    return QDir(m_path).filePath(name);
}

} // namespace pemzo
