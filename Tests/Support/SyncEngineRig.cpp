#include "Support/SyncEngineRig.h"

#include <QBuffer>
#include <QImage>
#include <QRandomGenerator>
#include <QTest>

namespace pemzo::test {

SyncEngineRig::SyncEngineRig(EditionKind edition) : directory(tempDir.path() + QStringLiteral("/history"))
{
    if (edition == EditionKind::publicEdition)
        localKey = QByteArray(32, '\x5a');
}

SyncEngineRig::~SyncEngineRig()
{
    // The engine holds pointers to the members, and its callback counts in `changes`, so it ends
    // while they all still live.
    engine.reset();
}

SyncEngine& SyncEngineRig::make()
{
    SyncEngine::Setup setup;
    setup.deviceName = QStringLiteral("Mac");
    setup.store = links;
    setup.defaults = &defaults;
    setup.pasteboard = &pasteboard;
    setup.historyDirectory = directory;
    setup.session = &network;
    setup.frontmostApp = frontmostApp;
    setup.localHistoryKey = localKey;
    setup.clock = &clock;
    setup.scheduler = &clock;
    setup.systemEvents = events;
    // Assigning alone would build the new engine while the old one still used the same folder and
    // pasteboard.
    engine.reset();
    engine = std::make_unique<SyncEngine>(std::move(setup));
    engine->onChange = [this] { ++changes; };
    return *engine;
}

SyncEngine& SyncEngineRig::start()
{
    make();
    engine->start();
    return *engine;
}

SyncEngine& SyncEngineRig::restart()
{
    if (engine)
        engine->stop();
    engine.reset();
    return start();
}

qint64 SyncEngineRig::copyText(const QString& text, const std::optional<QString>& source)
{
    PasteboardItem item;
    item.setData(PasteboardType::string, text.toUtf8());
    if (source)
        item.setData(PasteboardType::source, source->toUtf8());
    return pasteboard.setItems({item});
}

qint64 SyncEngineRig::copyImage(const QByteArray& data)
{
    PasteboardItem item;
    item.setData(PasteboardType::png, data);
    return pasteboard.setItems({item});
}

qint64 SyncEngineRig::copyItem(const PasteboardItem& item)
{
    return pasteboard.setItems({item});
}

void SyncEngineRig::poll()
{
    clock.advance(SyncEngine::pollInterval);
}

bool SyncEngineRig::settle()
{
    // Waits in real time, up to 20 seconds, with events running; the fake clock stands still.
    // False means it timed out.
    return QTest::qWaitFor([this] { return !engine || engine->captureIdle(); }, 20000);
}

QStringList SyncEngineRig::texts() const
{
    QStringList list;
    for (const HistoryItem& item : engine->history())
        list.append(item.isImage() ? QStringLiteral("<image>") : item->kind.text);
    return list;
}

LinkCode SyncEngineRig::link(int n, int api)
{
    LinkCode code;
    // Loopback only: a request the engine makes goes nowhere.
    code.url = QUrl(QStringLiteral("http://127.0.0.%1:9").arg(n));
    code.token = QStringLiteral("token-%1").arg(n);
    // Link 1 gets 32 bytes of 'B', link 2 of 'C', so links differ in key as well as address and
    // token.
    code.key = QByteArray(32, char('A' + n));
    code.api = api;
    return code;
}

QByteArray SyncEngineRig::png(int width, int height, unsigned seed)
{
    QImage image(width, height, QImage::Format_RGB32);
    // The same seed and size give the same pixels, and noise hardly compresses, so the dimensions
    // set the file's size.
    QRandomGenerator random(seed);
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x)
            line[x] = random.generate() | 0xff000000u;
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

} // namespace pemzo::test
