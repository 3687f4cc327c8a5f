/*
 * Finds the running executable's folder and reads a JSON object from beside it, falling back to
 * empty information when the file cannot be used. The process-wide instance is built once, on
 * first use; an override for tests, guarded by a mutex, is looked up on each call and wins while
 * it is set.
 */
#include "PemzoPlatform/Settings/BundleInfo.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QLoggingCategory>
#include <QMutex>
#include <QMutexLocker>

namespace pemzo {

namespace {

Q_LOGGING_CATEGORY(lcBundle, "app.pemzo.mac.bundle")

const QString bundleFileName = QStringLiteral("bundle.json");

QMutex testOverrideLock;
std::optional<BundleInfo> testOverride;

} // namespace

QString BundleInfo::executableFolder()
{
    // /proc/self/exe works before (and without) a QCoreApplication.
    return QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/self/exe"))).absolutePath();
}

std::optional<QString> BundleInfo::privateFrameworksFolder()
{
    const QString folder = executableFolder() + QStringLiteral("/lib");
    if (!QFileInfo(folder).isDir())
        return std::nullopt;
    return folder;
}

const BundleInfo& BundleInfo::main()
{
    // Initialised by the first call, even when an override is set, and kept until the process
    // ends, so later edits to the file have no effect.
    static const BundleInfo info = fromFile(executableFolder() + QLatin1Char('/') + bundleFileName);
    const QMutexLocker locker(&testOverrideLock);
    return testOverride ? *testOverride : info;
}

void BundleInfo::setMainForTesting(const std::optional<BundleInfo>& info)
{
    const QMutexLocker locker(&testOverrideLock);
    testOverride = info;
}

BundleInfo BundleInfo::fromFile(const QString& path)
{
    QFile file(path);
    // A file that cannot be opened gives empty information silently; malformed content also logs a
    // warning.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        qCWarning(lcBundle) << "ignoring malformed bundle information" << path << error.errorString();
        return {};
    }
    return BundleInfo(document.object());
}

std::optional<QString> BundleInfo::identifier() const
{
    const QJsonValue value = m_values.value(QStringLiteral("BundleIdentifier"));
    if (!value.isString() || value.toString().isEmpty())
        return std::nullopt;
    return value.toString();
}

} // namespace pemzo
