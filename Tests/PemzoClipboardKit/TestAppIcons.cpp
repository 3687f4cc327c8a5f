/*
 * Checks how an application id becomes a name and an icon, how a window is matched to its
 * application, and which icon name a file path gets. The application test writes desktop entries
 * into a temporary folder and points DesktopEntries at it. Search paths and remembered answers
 * belong to the whole process, so both are set up before the lookups and put back afterwards. A
 * lookup counter shows whether an answer was remembered or searched for again. The file icon test
 * works on paths alone and allows for differences between icon themes.
 */
#include "PemzoClipboardKit/AppIcons.h"
#include "PemzoPlatform/Desktop/DesktopEntries.h"

#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>

using namespace pemzo;

namespace {

// A failed QVERIFY here marks the test as failed but returns only from this helper, so the caller
// carries on. The file is closed when it goes out of scope, which puts the text on disk before
// anything reads it.
void writeFile(const QString& path, const QByteArray& text)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(text);
}

} // namespace

class TestAppIcons : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void appNamesAndIcons()
    {
        QTemporaryDir dir;
        const QString icon = dir.filePath(QStringLiteral("editor.png"));
        QImage picture(16, 16, QImage::Format_ARGB32);
        picture.fill(Qt::red);
        QVERIFY(picture.save(icon));
        // The entry serves several checks: the name must lose its ".app" ending, the Name in the
        // later action group must not replace the first, and StartupWMClass is what the window
        // lookup matches.
        writeFile(dir.filePath(QStringLiteral("org.example.Editor.desktop")),
                  "[Desktop Entry]\nType=Application\nName=Editor.app\nIcon=" + icon.toUtf8()
                      + "\nExec=/usr/bin/editor %F\nStartupWMClass=EditorWin\n[Desktop Action New]\nName=Other\n");
        // An entry marked Hidden counts as absent although its file is there, so "gone" gives
        // neither name nor icon.
        writeFile(dir.filePath(QStringLiteral("gone.desktop")), "[Desktop Entry]\nName=Gone\nHidden=true\n");
        DesktopEntries::setSearchPathsForTesting({dir.path()});
        AppIcons::resetForTesting();

        QCOMPARE(AppIcons::name(QStringLiteral("org.example.Editor")), QStringLiteral("Editor"));
        const auto found = AppIcons::icon(QStringLiteral("org.example.Editor"));
        QVERIFY(found && !found->isNull());
        const int lookups = AppIcons::lookupsForTesting();
        QCOMPARE(AppIcons::name(QStringLiteral("org.example.Editor")), QStringLiteral("Editor"));
        QVERIFY(AppIcons::icon(QStringLiteral("org.example.Editor")));
        // Asking again for the same name and icon must leave the counter where it was.
        QCOMPARE(AppIcons::lookupsForTesting(), lookups);

        // A missing application is asked for once; then the answer is remembered.
        QVERIFY(!AppIcons::icon(QStringLiteral("gone")));
        const int afterMiss = AppIcons::lookupsForTesting();
        QVERIFY(!AppIcons::icon(QStringLiteral("gone")));
        QVERIFY(!AppIcons::name(QStringLiteral("gone")));
        QCOMPARE(AppIcons::lookupsForTesting(), afterMiss);
        // An id that holds a path leads to no application name.
        QVERIFY(!AppIcons::name(QStringLiteral("../etc/passwd")));

        // The window class is matched whatever its case: "editorwin" finds "EditorWin".
        const auto byWindow = DesktopEntries::forWindow(QStringLiteral("editorwin"), {});
        QVERIFY(byWindow);
        QCOMPARE(byWindow->id, QStringLiteral("org.example.Editor"));
        // No entry has the class "Nope", so the second argument decides, and "editor" still leads
        // to the full id.
        QCOMPARE(DesktopEntries::forWindow(QStringLiteral("Nope"), QStringLiteral("editor"))->id,
                 QStringLiteral("org.example.Editor"));
        DesktopEntries::setSearchPathsForTesting({});
        AppIcons::resetForTesting();
    }

    void fileIcons_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("icon");
        QTest::newRow("no extension") << "/tmp/README" << "application-octet-stream";
        QTest::newRow("unknown extension") << "/tmp/a.zzqq" << "application-octet-stream";
        QTest::newRow("pdf") << "/nowhere/a.pdf" << "application-pdf";
        // The file does not exist, so the type can only come from the extension.
        QTest::newRow("png, never read") << "/nowhere/picture.png" << "image-png";
    }
    void fileIcons()
    {
        QFETCH(QString, path);
        QFETCH(QString, icon);
        const QString name = AppIcons::fileIconName(path);
        // A theme without the exact icon gives its generic family instead.
        QVERIFY2(name == icon || name == icon.section(QLatin1Char('-'), 0, 0) + QStringLiteral("-x-generic"),
                 qPrintable(name));
    }
};

QTEST_MAIN(TestAppIcons)
#include "TestAppIcons.moc"
