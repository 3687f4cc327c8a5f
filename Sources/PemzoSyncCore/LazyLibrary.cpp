/*
 * Opens a set of shared libraries with dlopen on the first symbol lookup and resolves names in
 * them with dlsym, with one mutex guarding the handles, the attempt flag and the kept failure
 * text.
 */
#include "PemzoSyncCore/LazyLibrary.h"

#include "PemzoSyncCore/ProblemLog.h"

#include <QFile>
#include <QLoggingCategory>
#include <QMutexLocker>

#include <dlfcn.h>

namespace pemzo {

namespace {

Q_LOGGING_CATEGORY(lcLibraries, "app.pemzo.mac.libraries")

} // namespace

LazyLibrary::LazyLibrary(QString what, QStringList sonames) : m_what(std::move(what)), m_sonames(std::move(sonames))
{
}

void* LazyLibrary::symbol(const char* name)
{
    QString failed;
    void* found = nullptr;
    {
        QMutexLocker locker(&m_lock);
        // The flag is set before the attempt, so a failed open isn't retried: later calls find no
        // handles and return null.
        if (!std::exchange(m_tried, true)) {
            for (const QString& soname : m_sonames) {
                void* handle = dlopen(QFile::encodeName(soname).constData(), RTLD_NOW | RTLD_LOCAL);
                if (!handle) {
                    // All or nothing: if the second of three libraries fails, the first one's
                    // handle is dropped too and no name resolves through it.
                    m_handles.clear();
                    failed = QString::fromLocal8Bit(dlerror());
                    break;
                }
                m_handles.append(handle);
            }
            if (!m_handles.isEmpty())
                qCInfo(lcLibraries, "%s loaded on first use", qUtf8Printable(m_what));
        }
        for (void* handle : std::as_const(m_handles))
            if ((found = dlsym(handle, name)))
                break;
        if (!found && failed.isEmpty() && !m_handles.isEmpty())
            failed = QStringLiteral("no ") + QString::fromLatin1(name);
        // Only the first failure is kept; clearing a later one skips the report after the lock.
        if (!failed.isEmpty() && m_failure.isEmpty())
            m_failure = m_what + QStringLiteral(" couldn't be loaded: ") + failed;
        else
            failed.clear();
    }
    // Outside the lock: the log's listeners may call in again.
    if (!failed.isEmpty())
        ProblemLog::shared().add(QStringLiteral("libraries"), failure());
    return found;
}

QString LazyLibrary::failure() const
{
    QMutexLocker locker(&m_lock);
    return m_failure;
}

bool LazyLibrary::isOpen() const
{
    QMutexLocker locker(&m_lock);
    return !m_handles.isEmpty();
}

} // namespace pemzo
