#include "PemzoPlatform/Desktop/FileManager.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

Q_LOGGING_CATEGORY(lcFileManager, "app.pemzo.mac.files")

namespace pemzo {

namespace {

constexpr int queryTimeoutMs = 3000;

std::function<void()>& unopened()
{
    static std::function<void()> handler;
    return handler;
}

void sayUnopened()
{
    qCInfo(lcFileManager) << "no file manager opened the folder";
    if (unopened())
        unopened()();
}

// The desktop's opener starts a program for a folder, if one is set up;
// whether it then fails can't be seen, so the set-up is asked first.
bool folderOpenerSetUp()
{
    const QString query = QStandardPaths::findExecutable(QStringLiteral("xdg-mime"));
    if (query.isEmpty())
        return true; // the opener is another one: it answers for itself
    QProcess ask;
    ask.start(query, {QStringLiteral("query"), QStringLiteral("default"), QStringLiteral("inode/directory")});
    if (!ask.waitForFinished(queryTimeoutMs)) {
        ask.kill();
        ask.waitForFinished();
        return true;
    }
    return ask.exitStatus() == QProcess::NormalExit && ask.exitCode() == 0
        && !ask.readAllStandardOutput().trimmed().isEmpty();
}

void openFolderOf(const QString& file)
{
    if (!folderOpenerSetUp() || !QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(file).absolutePath())))
        sayUnopened();
}

} // namespace

void FileManager::setOnUnopened(std::function<void()> handler)
{
    unopened() = std::move(handler);
}

void FileManager::reveal(const QString& file, const QDBusConnection& bus)
{
    reveal(QStringList{file}, bus);
}

void FileManager::reveal(const QStringList& files, const QDBusConnection& bus)
{
    if (files.isEmpty())
        return;
    const QString file = files.first();
    if (!bus.isConnected()) {
        openFolderOf(file);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("ShowItems"));
    // The items as file URLs, and no startup notification id.
    QStringList items;
    for (const QString& each : files)
        items << QUrl::fromLocalFile(each).toString(QUrl::FullyEncoded);
    call << items << QString();
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, callTimeoutMs));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [file](QDBusPendingCallWatcher* done) {
        const QDBusPendingReply<> reply = *done;
        if (reply.isError()) {
            qCInfo(lcFileManager) << "the file manager did not answer:" << reply.error().name();
            openFolderOf(file);
        }
        done->deleteLater();
    });
}

} // namespace pemzo
