#include "PemzoClipboardKit/AppIcons.h"
#include "PemzoClipboardKit/StatusLine.h"
#include "PemzoPlatform/DesktopEntries.h"
#include "PemzoSyncCore/RelativeTime.h"

#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>

using namespace pemzo;
using State = SyncSummary::State;
using Tone = StatusLine::Tone;

Q_DECLARE_METATYPE(SyncSummary)

namespace {

SyncSummary summary(State state, int pending, const QString& message = {})
{
    SyncSummary s;
    s.state = state;
    s.pendingCount = pending;
    s.offlineMessage = message;
    s.isLinked = state != State::notLinked;
    return s;
}

void writeFile(const QString& path, const QByteArray& text)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(text);
}

} // namespace

class TestStatusLine : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void lines_data()
    {
        QTest::addColumn<SyncSummary>("sync");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("tone");
        QTest::newRow("not linked ignores the queue") << summary(State::notLinked, 2) << "Not linked" << int(Tone::idle);
        QTest::newRow("connecting") << summary(State::connecting, 0) << "Connecting…" << int(Tone::busy);
        QTest::newRow("connecting with a queue")
            << summary(State::connecting, 1) << "Connecting… · 1 waiting to send" << int(Tone::busy);
        QTest::newRow("connected with 3 queued")
            << summary(State::connected, 3) << "Connected · 3 waiting to send" << int(Tone::good);
        QTest::newRow("connected") << summary(State::connected, 0) << "Connected" << int(Tone::good);
        QTest::newRow("paused drops the suffix") << summary(State::paused, 4) << "Syncing paused" << int(Tone::idle);
        QTest::newRow("offline with one queued")
            << summary(State::offline, 1, QStringLiteral("No internet connection"))
            << "No internet connection · 1 waiting to send" << int(Tone::bad);
    }
    void lines()
    {
        QFETCH(SyncSummary, sync);
        QFETCH(QString, text);
        QFETCH(int, tone);
        QCOMPARE(StatusLine::of(sync), (StatusLine{text, Tone(tone)}));
    }

    void phoneLines_data()
    {
        const QDateTime now = QDateTime::fromMSecsSinceEpoch(1'800'000'000'000);
        const qint64 minuteAgo = now.toMSecsSinceEpoch() - 60'000;
        QTest::addColumn<SyncSummary>("sync");
        QTest::addColumn<QString>("line"); // empty: no line
        QTest::addColumn<QDateTime>("now");

        SyncSummary unlinked = summary(State::notLinked, 0);
        unlinked.phone = SyncSummary::Phone{QStringLiteral("Pixel"), true, 0};
        QTest::newRow("no link") << unlinked << "" << now;

        SyncSummary quiet = summary(State::connected, 0);
        QTest::newRow("no phone and nothing received") << quiet << "" << now;

        SyncSummary online = quiet;
        online.phone = SyncSummary::Phone{QStringLiteral("Pixel"), true, 0};
        QTest::newRow("online") << online << "Pixel · active now" << now;

        SyncSummary seen = quiet;
        seen.phone = SyncSummary::Phone{QStringLiteral("Pixel"), false, minuteAgo};
        QTest::newRow("seen a minute ago")
            << seen << QStringLiteral("Pixel · active ") + RelativeTime::ago(minuteAgo, now) << now;

        SyncSummary received = quiet;
        received.phone = SyncSummary::Phone{QStringLiteral("Pixel"), false, 0};
        received.lastReceived = SyncSummary::Received{QStringLiteral("Tab"), QDateTime::fromMSecsSinceEpoch(minuteAgo)};
        QTest::newRow("never seen falls through to the last clip")
            << received << QStringLiteral("Last from Tab · ") + RelativeTime::ago(minuteAgo, now) << now;
    }
    void phoneLines()
    {
        QFETCH(SyncSummary, sync);
        QFETCH(QString, line);
        QFETCH(QDateTime, now);
        const auto got = StatusLine::phone(sync, now);
        if (line.isEmpty())
            QVERIFY(!got);
        else
            QCOMPARE(got.value_or(QStringLiteral("<none>")), line);
    }

    void appNamesAndIcons()
    {
        QTemporaryDir dir;
        const QString icon = dir.filePath(QStringLiteral("editor.png"));
        QImage picture(16, 16, QImage::Format_ARGB32);
        picture.fill(Qt::red);
        QVERIFY(picture.save(icon));
        writeFile(dir.filePath(QStringLiteral("org.example.Editor.desktop")),
                  "[Desktop Entry]\nType=Application\nName=Editor.app\nIcon=" + icon.toUtf8()
                      + "\nExec=/usr/bin/editor %F\nStartupWMClass=EditorWin\n[Desktop Action New]\nName=Other\n");
        writeFile(dir.filePath(QStringLiteral("gone.desktop")), "[Desktop Entry]\nName=Gone\nHidden=true\n");
        DesktopEntries::setSearchPathsForTesting({dir.path()});
        AppIcons::resetForTesting();

        QCOMPARE(AppIcons::name(QStringLiteral("org.example.Editor")), QStringLiteral("Editor"));
        const auto found = AppIcons::icon(QStringLiteral("org.example.Editor"));
        QVERIFY(found && !found->isNull());
        const int lookups = AppIcons::lookupsForTesting();
        QCOMPARE(AppIcons::name(QStringLiteral("org.example.Editor")), QStringLiteral("Editor"));
        QVERIFY(AppIcons::icon(QStringLiteral("org.example.Editor")));
        QCOMPARE(AppIcons::lookupsForTesting(), lookups);

        // A missing application is asked for once; then the answer is remembered.
        QVERIFY(!AppIcons::icon(QStringLiteral("gone")));
        const int afterMiss = AppIcons::lookupsForTesting();
        QVERIFY(!AppIcons::icon(QStringLiteral("gone")));
        QVERIFY(!AppIcons::name(QStringLiteral("gone")));
        QCOMPARE(AppIcons::lookupsForTesting(), afterMiss);
        QVERIFY(!AppIcons::name(QStringLiteral("../etc/passwd")));

        const auto byWindow = DesktopEntries::forWindow(QStringLiteral("editorwin"), {});
        QVERIFY(byWindow);
        QCOMPARE(byWindow->id, QStringLiteral("org.example.Editor"));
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

QTEST_MAIN(TestStatusLine)
#include "TestStatusLine.moc"
