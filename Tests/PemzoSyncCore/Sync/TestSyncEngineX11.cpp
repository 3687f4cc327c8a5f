// The engine on the real X clipboard of a private Xvfb, with xclip as the
// other program, real timers and the history on disk.

#include "PemzoSyncCore/Sync/SyncEngine.h"

#include "PemzoPlatform/Clipboard/QtPasteboard.h"
#include "PemzoPlatform/Settings/UserDefaults.h"
#include "PemzoSyncCore/Sync/LinkStore.h"
#include "Support/SyncEngineRig.h"
#include "Support/XclipPeer.h"
#include "Support/XvfbSession.h"

#include <QDirIterator>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QtTest>

using namespace pemzo;

namespace {

QString g_skipReason;

} // namespace

class TestSyncEngineX11 : public QObject {
    Q_OBJECT

    test::XclipPeer m_xclip;
    QTemporaryDir m_dir;
    UserDefaults m_defaults{QString()};
    std::unique_ptr<QtPasteboard> m_pasteboard;
    const QByteArray m_key = QByteArray(32, '\x33');

    std::unique_ptr<SyncEngine> makeEngine()
    {
        SyncEngine::Setup setup;
        setup.store = std::make_shared<MemoryLinkStore>();
        setup.defaults = &m_defaults;
        setup.pasteboard = m_pasteboard.get();
        setup.historyDirectory = m_dir.path() + QStringLiteral("/history");
        setup.localHistoryKey = m_key;
        return std::make_unique<SyncEngine>(std::move(setup));
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (!g_skipReason.isEmpty())
            QSKIP(qPrintable(g_skipReason));
        if (!test::XclipPeer::available())
            QSKIP("xclip is not installed");
        QCOMPARE(QGuiApplication::platformName(), QString("xcb"));
        m_pasteboard = std::make_unique<QtPasteboard>();
    }

    void cleanupTestCase()
    {
        m_xclip.stopOwners();
    }

    void recordsWhatXclipCopiesAndReloadsSealed()
    {
        std::unique_ptr<SyncEngine> engine = makeEngine();
        engine->start();

        const QString text = QStringLiteral("copied in xclip \u2713 unique-marker-7f3a");
        QVERIFY(m_xclip.copy(text.toUtf8()));
        QTRY_VERIFY_WITH_TIMEOUT(!engine->history().isEmpty(), 10000);
        QCOMPARE(engine->history().first().kind.text, text);
        QCOMPARE(engine->history().first().app, std::optional<QString>("xclip"));
        QVERIFY(QTest::qWaitFor([&] { return engine->captureIdle(); }, 5000));

        // Idle polls on the real clipboard read nothing but the adapter's count.
        const int reads = m_pasteboard->readCount();
        QTest::qWait(1300);
        QCOMPARE(m_pasteboard->readCount(), reads);

        const QByteArray png = test::SyncEngineRig::png(48, 32, 11);
        QVERIFY(m_xclip.copy(png, QStringLiteral("image/png")));
        QTRY_VERIFY_WITH_TIMEOUT(engine->history().size() == 2, 10000);
        const HistoryItem image = engine->history().first();
        QVERIFY(image.isImage());
        QCOMPARE(image.kind.width, 48);
        QCOMPARE(image.kind.height, 32);
        QCOMPARE(engine->content(image)->data, png);
        const QList<HistoryItem> recorded = engine->history();

        engine->stop();
        engine.reset();

        // Nothing on disk shows the text or the image in the clear.
        QDirIterator files(m_dir.path(), QDir::Files, QDirIterator::Subdirectories);
        int count = 0;
        while (files.hasNext()) {
            QFile file(files.next());
            QVERIFY(file.open(QIODevice::ReadOnly));
            const QByteArray bytes = file.readAll();
            QVERIFY2(!bytes.contains("unique-marker-7f3a"), qPrintable(file.fileName()));
            QVERIFY2(!bytes.contains(png.mid(16, 64)), qPrintable(file.fileName()));
            ++count;
        }
        QVERIFY(count >= 2);

        // A restart finds the same clips, and what is on the clipboard is not new.
        std::unique_ptr<SyncEngine> again = makeEngine();
        again->start();
        QVERIFY(QTest::qWaitFor([&] { return again->captureIdle(); }, 5000));
        QTest::qWait(900);
        QCOMPARE(again->history(), recorded);
        QCOMPARE(again->content(again->history().first())->data, png);
        again->stop();
    }
};

int main(int argc, char** argv)
{
    return test::execWithXvfb<TestSyncEngineX11, QGuiApplication>(argc, argv, g_skipReason);
}

#include "TestSyncEngineX11.moc"
