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

// The real clipboard with its change notification held back, as on a
// system that has none: only the poll can find a copy.
class UntoldPasteboard final : public Pasteboard {
public:
    explicit UntoldPasteboard(Pasteboard& real) : m_real(real) {}
    qint64 changeCount() const override { return m_real.changeCount(); }
    QStringList types() override { return m_real.types(); }
    std::optional<QByteArray> data(const QString& type) override { return m_real.data(type); }
    std::optional<QString> string() override { return m_real.string(); }
    QList<QUrl> fileURLs() override { return m_real.fileURLs(); }
    qint64 setItems(const QList<PasteboardItem>& items) override { return m_real.setItems(items); }
    qint64 clearContents() override { return m_real.clearContents(); }

private:
    Pasteboard& m_real;
};

} // namespace

class TestSyncEngineX11 : public QObject {
    Q_OBJECT

    test::XclipPeer m_xclip;
    QTemporaryDir m_dir;
    UserDefaults m_defaults{QString()};
    std::unique_ptr<QtPasteboard> m_pasteboard;
    const QByteArray m_key = QByteArray(32, '\x33');

    std::unique_ptr<SyncEngine> makeEngine(const QString& folder = QStringLiteral("history"),
                                           Pasteboard* pasteboard = nullptr)
    {
        SyncEngine::Setup setup;
        setup.store = std::make_shared<MemoryLinkStore>();
        setup.defaults = &m_defaults;
        setup.pasteboard = pasteboard ? pasteboard : m_pasteboard.get();
        setup.historyDirectory = m_dir.path() + QLatin1Char('/') + folder;
        setup.localHistoryKey = m_key;
        return std::make_unique<SyncEngine>(std::move(setup));
    }

    void takeClipboard()
    {
        PasteboardItem item;
        item.setData(PasteboardType::string, "done");
        m_pasteboard->setItems({item});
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
        QCOMPARE(engine->history().first()->kind.text, text);
        QCOMPARE(engine->history().first()->app, std::optional<QString>("xclip"));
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
        QCOMPARE(image->kind.width, 48);
        QCOMPARE(image->kind.height, 32);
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

    // Each xclip takes the clipboard from the one before and ends: a copy
    // not read before the next one comes is gone.
    void keepsEveryCopyOfAQuickRun()
    {
        m_xclip.stopOwners();
        std::unique_ptr<SyncEngine> engine = makeEngine(QStringLiteral("quick"));
        engine->start();
        QProcess run;
        run.setProcessChannelMode(QProcess::ForwardedChannels);
        run.start(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral(
            "for i in $(seq 100); do printf 'quick %03d' $i | xclip -selection clipboard; sleep 0.1; done")});
        QVERIFY(run.waitForStarted());
        QVERIFY(QTest::qWaitFor([&] { return run.state() == QProcess::NotRunning; }, 60000));
        QVERIFY(QTest::qWaitFor([&] { return engine->history().size() >= 100 && engine->captureIdle(); }, 10000));

        QStringList expected;
        for (int i = 100; i >= 1; --i)
            expected.append(QStringLiteral("quick %1").arg(i, 3, 10, QLatin1Char('0')));
        QStringList recorded;
        for (const HistoryItem& item : engine->history())
            recorded.append(item->kind.text);
        QCOMPARE(recorded, expected);
        engine->stop();
        // Taking the clipboard back ends the last xclip.
        takeClipboard();
    }

    void pollFindsACopyNobodyTold()
    {
        UntoldPasteboard untold(*m_pasteboard);
        std::unique_ptr<SyncEngine> engine = makeEngine(QStringLiteral("untold"), &untold);
        engine->start();
        QVERIFY(QTest::qWaitFor([&] { return engine->captureIdle(); }, 5000));
        const qsizetype before = engine->history().size();
        QVERIFY(m_xclip.copy("found by the poll"));
        QTRY_VERIFY_WITH_TIMEOUT(engine->history().size() == before + 1, 10000);
        QCOMPARE(engine->history().first()->kind.text, QStringLiteral("found by the poll"));
        engine->stop();
    }
};

int main(int argc, char** argv)
{
    return test::execWithXvfb<TestSyncEngineX11, QGuiApplication>(argc, argv, g_skipReason);
}

#include "TestSyncEngineX11.moc"
