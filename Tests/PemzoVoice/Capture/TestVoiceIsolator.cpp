// Voice isolation has no system effect on Linux.

#include "PemzoVoice/Capture/VoiceIsolator.h"

#include <QTest>

using namespace pemzo;

// Covers both ways a caller finds out: the query says no, and constructing one regardless throws
// Unavailable instead of giving an object without effect.
class TestVoiceIsolator : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void isNeverAvailable()
    {
        QVERIFY(!VoiceIsolator::isAvailable());
        QVERIFY_THROWS_EXCEPTION(VoiceIsolator::Unavailable, VoiceIsolator(1.0f, true));
    }
};

QTEST_GUILESS_MAIN(TestVoiceIsolator)
#include "TestVoiceIsolator.moc"
