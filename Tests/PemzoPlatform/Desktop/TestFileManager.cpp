// Showing a file, against a file manager played on a private bus.

#include "PemzoPlatform/Desktop/FileManager.h"

#include "Support/PrivateBus.h"

#include <QDBusConnection>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

using namespace pemzo;

namespace {

// The class info puts the exported slot under the interface callers ask for. ShowItems is found
// over D-Bus by its name and argument types, so neither can be changed freely.
class StandInFileManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    // One entry per call, holding all the links of that call, so the outer size counts calls
    // rather than files. startupIds grows in step with it.
    QList<QStringList> shown;
    QStringList startupIds;

public Q_SLOTS:
    void ShowItems(const QStringList& uris, const QString& startupId)
    {
        shown.append(uris);
        startupIds.append(startupId);
    }
};

// Where QDesktopServices sends file links in place of the desktop's opener.
class Opener : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;

public Q_SLOTS:
    // setUrlHandler() is given this slot by name, so it has to stay a slot called open that takes
    // one QUrl.
    void open(const QUrl& url) { opened.append(url); }
};

} // namespace

// Each test calls FileManager::reveal() and looks at where the request ends up: in a ShowItems
// call on the private bus, in the Opener as a folder link, or in m_unopened when neither way is
// open. The connection passed in and the folder handler set up by the fake xdg-mime decide which.
class TestFileManager : public QObject {
    Q_OBJECT

    QTemporaryDir m_root;
    std::optional<test::PrivateBus> m_bus;
    Opener m_opener;
    int m_unopened = 0;

    // Finds the private bus's own connection by its name. It needs m_bus to be set, which
    // initTestCase() sees to.
    QDBusConnection caller() const { return QDBusConnection(m_bus->connectionName); }

private Q_SLOTS:
    void initTestCase()
    {
        if (QStandardPaths::findExecutable("dbus-daemon").isEmpty())
            QSKIP("dbus-daemon is not installed");
        QVERIFY(m_root.isValid());
        QVERIFY(QDir(m_root.path()).mkpath("runtime"));
        QString reason;
        m_bus = test::startPrivateBus(m_root.filePath("bus.conf"), m_root.filePath("runtime"), "files-", &reason);
        QVERIFY2(m_bus, qPrintable(reason));
        // From here QDesktopServices hands file links to m_opener, so no real folder window opens.
        // The handler is taken back in cleanupTestCase().
        QDesktopServices::setUrlHandler("file", &m_opener, "open");
        // The desktop's set-up for folders, as xdg-mime tells it: the file
        // "default" beside it holds the handler, none when it's missing.
        QVERIFY(QDir(m_root.path()).mkpath("bin"));
        QFile query(m_root.filePath("bin/xdg-mime"));
        QVERIFY(query.open(QIODevice::WriteOnly));
        // The script ignores its arguments. With no "default" file, cat's error is hidden and the
        // exit code is still 0, so the answer is empty rather than a failure.
        query.write("#!/bin/sh\ncat \"$(dirname \"$0\")/default\" 2>/dev/null\nexit 0\n");
        query.close();
        query.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // In front, so the script is found before an installed xdg-mime; the old path stays
        // because the script itself needs dirname and cat.
        qputenv("PATH", QFile::encodeName(m_root.filePath("bin")) + ':' + qgetenv("PATH"));
        FileManager::setOnUnopened([this] { ++m_unopened; });
    }

    void cleanupTestCase()
    {
        QDesktopServices::unsetUrlHandler("file");
        // Also runs after a skipped or failed set-up, when there is no bus to take down.
        if (m_bus) {
            QDBusConnection::disconnectFromBus(m_bus->connectionName);
            m_bus->process->kill();
            m_bus->process->waitForFinished();
        }
    }

    // Runs before each test, so a test that takes the folder handler away doesn't affect the next.
    void init()
    {
        m_opener.opened.clear();
        m_unopened = 0;
        setFolderHandler("files.desktop\n");
    }

    // Qt Test runs only slots without parameters as tests, so this one stays a helper. Opening for
    // writing empties the file first, so an empty handler leaves nothing for the script to print.
    void setFolderHandler(const QByteArray& handler)
    {
        QFile file(m_root.filePath("bin/default"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(handler);
    }

    void theFileManagerShowsTheFile()
    {
        // A second connection, so the call from caller() really crosses the bus.
        QDBusConnection stand = QDBusConnection::connectToBus(m_bus->address, "file-manager");
        QVERIFY(stand.isConnected());
        StandInFileManager manager;
        QVERIFY(stand.registerObject(FileManager::path, &manager, QDBusConnection::ExportAllSlots));
        // The name is claimed after the object is registered, so a call can't arrive while there
        // is nothing to take it.
        QVERIFY(stand.registerService(FileManager::service));

        FileManager::reveal("/tmp/some folder/a#b.txt", caller());
        QTRY_COMPARE(manager.shown.size(), 1);
        // One file link, with its space and hash escaped.
        QCOMPARE(manager.shown.first(), QStringList{"file:///tmp/some%20folder/a%23b.txt"});
        QCOMPARE(manager.startupIds.first(), QString());

        // The name has to be free again, or withoutAFileManagerTheFolderOpens() would still find a
        // file manager on the bus.
        QVERIFY(stand.unregisterService(FileManager::service));
        stand.unregisterObject(FileManager::path);
        QDBusConnection::disconnectFromBus("file-manager");
    }

    void severalFilesGoInOneCall()
    {
        QDBusConnection stand = QDBusConnection::connectToBus(m_bus->address, "file-manager");
        QVERIFY(stand.isConnected());
        StandInFileManager manager;
        QVERIFY(stand.registerObject(FileManager::path, &manager, QDBusConnection::ExportAllSlots));
        QVERIFY(stand.registerService(FileManager::service));

        FileManager::reveal(QStringList{"/tmp/out/a.md", "/tmp/out/b.md", "/tmp/out/c d.md"}, caller());
        // Three paths, yet one call, with the links in the order given.
        QTRY_COMPARE(manager.shown.size(), 1);
        QCOMPARE(manager.shown.first(),
                 (QStringList{"file:///tmp/out/a.md", "file:///tmp/out/b.md", "file:///tmp/out/c%20d.md"}));

        QVERIFY(stand.unregisterService(FileManager::service));
        stand.unregisterObject(FileManager::path);
        QDBusConnection::disconnectFromBus("file-manager");
    }

    void withoutAFileManagerTheFolderOpens()
    {
        FileManager::reveal("/tmp/some folder/a.txt", caller());
        QTRY_COMPARE(m_opener.opened, QList<QUrl>{QUrl::fromLocalFile("/tmp/some folder")});
    }

    void withoutABusTheFolderOpens()
    {
        // A connection name that was never connected gives a disconnected QDBusConnection. With no
        // reply to wait for, the folder is opened before reveal() returns, so the next line
        // compares at once.
        FileManager::reveal("/tmp/other/b.txt", QDBusConnection("not connected"));
        QCOMPARE(m_opener.opened, QList<QUrl>{QUrl::fromLocalFile("/tmp/other")});
        QCOMPARE(m_unopened, 0);
    }

    // Nothing answers and nothing is set up to open a folder: the program is told.
    void withNothingToOpenAFolderItSaysSo()
    {
        setFolderHandler({});
        FileManager::reveal("/tmp/some folder/a.txt", caller());
        QTRY_COMPARE(m_unopened, 1);
        QVERIFY(m_opener.opened.isEmpty());
        FileManager::reveal("/tmp/other/b.txt", QDBusConnection("not connected"));
        // Counts on from the 1 above. Without a bus the callback has run by the time reveal()
        // returns; with one, the test had to wait.
        QCOMPARE(m_unopened, 2);
        QVERIFY(m_opener.opened.isEmpty());
        QCOMPARE(FileManager::noFileManagerText, QStringLiteral("No file manager is set up to open folders."));
    }
};

int main(int argc, char* argv[])
{
    QGuiApplication app(argc, argv);
    TestFileManager test;
    return QTest::qExec(&test, argc, argv);
}

#include "TestFileManager.moc"
