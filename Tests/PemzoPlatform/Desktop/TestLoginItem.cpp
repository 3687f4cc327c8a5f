/*
 * Switches an AutostartLoginItem on and off and looks at the desktop entry it keeps in the
 * "autostart" folder of a configuration directory. The entry file is the state: setEnabled()
 * writes or removes it, and isEnabled() answers from what the file says, even after something else
 * has rewritten it. Each test has its own temporary directory, so the user's real autostart folder
 * stays out of it.
 */
#include "PemzoPlatform/Desktop/LoginItem.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace pemzo;

class TestLoginItem : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void enableWritesAnEntryThatStartsTheProgram()
    {
        QTemporaryDir config;
        AutostartLoginItem item("app.pemzo.mac", "Pemzo Clipboard", "/opt/pemzo dir/PemzoClipboard", config.path());
        QVERIFY(!item.isEnabled());
        // The directory is still empty, so this has to create "autostart" as well as the entry.
        QVERIFY(item.setEnabled(true));
        QVERIFY(item.isEnabled());

        QFile file(config.filePath("autostart/app.pemzo.mac.desktop"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString entry = QString::fromUtf8(file.readAll());
        QVERIFY(entry.startsWith("[Desktop Entry]\n"));
        // The line breaks on both sides make this match a whole line, so a longer key that merely
        // ends in "Type" wouldn't do.
        QVERIFY(entry.contains("\nType=Application\n"));
        QVERIFY(entry.contains("\nName=Pemzo Clipboard\n"));
        // The path holds a space. Without the quotes the desktop would try to start "/opt/pemzo"
        // with "dir/PemzoClipboard" as its argument.
        QVERIFY2(entry.contains("\nExec=\"/opt/pemzo dir/PemzoClipboard\"\n"), qPrintable(entry));
    }

    void entryFileNameCarriesTheSuffixOnce_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("file");
        QTest::newRow("personal") << "app.pemzo.mac" << "app.pemzo.mac.desktop";
        // This id already ends in the suffix, so the file must not become
        // "app.pemzo.desktop.desktop".
        QTest::newRow("public, ending in .desktop") << "app.pemzo.desktop" << "app.pemzo.desktop";
    }

    void entryFileNameCarriesTheSuffixOnce()
    {
        QFETCH(QString, id);
        QFETCH(QString, file);
        QTemporaryDir config;
        AutostartLoginItem item(id, "Pemzo", "/usr/lib/pemzo/PemzoClipboard", config.path());
        QVERIFY(item.setEnabled(true));
        // Lists the whole folder, so a stray second file would fail too.
        QCOMPARE(QDir(config.filePath("autostart")).entryList(QDir::Files), QStringList{file});
        QVERIFY(item.isEnabled());
        QVERIFY(item.setEnabled(false));
        QVERIFY(QDir(config.filePath("autostart")).isEmpty());
    }

    void disableRemovesTheEntry()
    {
        QTemporaryDir config;
        AutostartLoginItem item("x", "X", "/bin/x", config.path());
        QVERIFY(item.setEnabled(true));
        QVERIFY(item.setEnabled(false));
        QVERIFY(!item.isEnabled());
        QVERIFY(!QFile::exists(item.entryPath()));
        QVERIFY(item.setEnabled(false)); // nothing to remove is no failure
    }

    void entryTurnedOffByTheDesktopCountsAsOff_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::newRow("hidden") << QByteArray("Hidden=true");
        QTest::newRow("gnome switch off") << QByteArray("X-GNOME-Autostart-enabled=false");
    }

    void entryTurnedOffByTheDesktopCountsAsOff()
    {
        QFETCH(QByteArray, line);
        QTemporaryDir config;
        AutostartLoginItem item("x", "X", "/bin/x", config.path());
        QVERIFY(item.setEnabled(true));
        QFile file(item.entryPath());
        // Opening for writing replaces the entry. The file still exists afterwards, so isEnabled()
        // has to read it; checking that it is there would wrongly give true.
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("[Desktop Entry]\nType=Application\nExec=x\n" + line + "\n");
        file.close();
        QVERIFY(!item.isEnabled());
    }

    void readOnlyFolderReportsFailure()
    {
        if (geteuid() == 0)
            QSKIP("root writes into read-only folders; run as a normal user to check this");
        QTemporaryDir config;
        QVERIFY(QDir(config.path()).mkdir("autostart"));
        // Mode 0500 lets the owner list and enter the folder but not create files in it.
        chmod(QFile::encodeName(config.filePath("autostart")).constData(), 0500);
        AutostartLoginItem item("x", "X", "/bin/x", config.path());
        QVERIFY(!item.setEnabled(true));
        QVERIFY(!item.isEnabled());
        // Gives write access back before the temporary directory is cleared away.
        chmod(QFile::encodeName(config.filePath("autostart")).constData(), 0700);
    }

    void notAFolderReportsFailure()
    {
        // Works as root too: "autostart" is a file, so no entry can go inside it.
        QTemporaryDir config;
        QFile blocker(config.filePath("autostart"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        AutostartLoginItem item("x", "X", "/bin/x", config.path());
        QVERIFY(!item.setEnabled(true));
        QVERIFY(!item.isEnabled());
    }
};

QTEST_GUILESS_MAIN(TestLoginItem)
#include "TestLoginItem.moc"
