/*
 * Checks that the process's memory footprint rises when a large block is written to, and falls
 * once the block is freed and the engine host hands memory back.
 */
#include "PemzoVoice/Engine/ProcessMemory.h"
#include "PemzoVoice/Engine/VoiceEngineHost.h"

#include <QTest>

#include <cstring>
#include <memory>

using namespace pemzo;

class TestProcessMemory : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Touched memory counts; given back, it no longer does.
    void footprintFollowsPrivateMemory()
    {
        const qint64 before = ProcessMemory::footprint();
        QVERIFY(before > 0);
        constexpr qint64 size = 96 * 1024 * 1024;
        auto block = std::make_unique<char[]>(size);
        std::memset(block.get(), 1, size);
        const qint64 touched = ProcessMemory::footprint();
        // The margins leave room for other allocations: at least 86.4 of the 96 MiB must show up
        // here, and more than 48 MiB must be gone after the release.
        QVERIFY2(touched - before >= size * 9 / 10, qPrintable(QString::number(touched - before)));
        block.reset();
        VoiceEngineHost::giveMemoryBack();
        QVERIFY(ProcessMemory::footprint() < touched - size / 2);
        QVERIFY(ProcessMemory::footprintText().endsWith(QLatin1String("B")));
    }
};

QTEST_GUILESS_MAIN(TestProcessMemory)
#include "TestProcessMemory.moc"
