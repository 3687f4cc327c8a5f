#include "PemzoPlatform/Desktop/FileManager.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QUrl>

Q_LOGGING_CATEGORY(lcFileManager, "app.pemzo.mac.files")

namespace pemzo {

namespace {

void openFolderOf(const QString& file)
{
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(file).absolutePath())))
        qCInfo(lcFileManager) << "no file manager opened the folder";
}

} // namespace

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
