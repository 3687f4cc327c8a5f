/*
 * Checks the exact bytes a voice take turns into: a length-prefixed JSON header followed by a
 * 16-bit mono WAV, and then that plaintext sealed for a link. The take() builder returns one fixed
 * take that varies only in its sample count, so the expected bytes can be written out literally.
 * The slots go from the whole plaintext to the WAV layout, to single samples and last to sealing,
 * and none depends on another having run.
 */
#include "PemzoSyncCore/AI/TrainingTake.h"

#include "PemzoSyncCore/ClipCrypto.h"
#include "PemzoSyncCore/Sync/LinkCode.h"
#include "PemzoSyncCore/Voice/VoiceKey.h"

#include <QJsonDocument>
#include <QTest>
#include <QtEndian>

#include <limits>

using namespace pemzo;

namespace {

const LinkCode testLink{QUrl(QStringLiteral("https://sync.example.com")), QStringLiteral("token"), QByteArray(32, '\x42'), 1};

// The last text has outer blanks and a no-break space next to a plain one. It comes out as
// "vantorix labs" in the passage only if the key is trimmed, collapsed and lower-cased.
TrainingTake take(qsizetype samples)
{
    return TrainingTake{QStringLiteral("take-1"),
                        QStringLiteral("Send it to Vantorix Labs."),
                        QStringLiteral("send it to fan tories labs"),
                        QStringLiteral("Your voice 3"),
                        QList<float>(samples, 0.25f),
                        QStringLiteral(" Vantorix\u00A0 Labs "),
                        1'750'000'000'000};
}

quint32 le32(const QByteArray& bytes, int at) { return qFromLittleEndian<quint32>(bytes.constData() + at); }
quint16 le16(const QByteArray& bytes, int at) { return qFromLittleEndian<quint16>(bytes.constData() + at); }

} // namespace

class TestTrainingTake : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void plaintextIsLengthHeaderAndWav()
    {
        const TrainingTake second = take(16000);
        const QByteArray plain = second.plaintext();
        // The header's length is big-endian, unlike the WAV's own fields, which are little-endian.
        const quint32 length = qFromBigEndian<quint32>(plain.constData());
        // Compact, keys sorted, the passage named by the word's key.
        const QByteArray header =
            R"({"app":"Pemzo Clipboard","device":"Mac","durationMs":1000,"heard":"send it to fan tories labs",)"
            R"("id":"take-1","kind":"read","model":"Your voice 3","passage":"mac-word:vantorix labs",)"
            R"("recordedAt":1750000000000,"round":1,"sampleRate":16000,"set":"words","split":"train",)"
            R"("text":"Send it to Vantorix Labs.","v":1})";
        // Compared byte for byte, so another key order or added whitespace fails even where the
        // JSON means the same.
        QCOMPARE(plain.mid(4, int(length)), header);
        QCOMPARE(int(length), header.size());
        QCOMPARE(second.header().size(), 15);
        QCOMPARE(plain.mid(4 + int(length)), TrainingTake::wav(second.samples));

        // Durations round down: 15 samples last 0.94 ms and give 0, 16015 last 1000.94 ms and give
        // 1000.
        QCOMPARE(take(15).header().value(QLatin1String("durationMs")).toInteger(), 0);
        QCOMPARE(take(16015).header().value(QLatin1String("durationMs")).toInteger(), 1000);
    }

    void wavLayout()
    {
        const QByteArray wav = TrainingTake::wav(QList<float>(16000, 0.0f));
        // 44 header bytes plus 16000 samples of two bytes. The RIFF size below leaves out the
        // first eight bytes: 32044 - 8 = 32036.
        QCOMPARE(wav.size(), 32044);
        QCOMPARE(wav.left(4), QByteArray("RIFF"));
        QCOMPARE(le32(wav, 4), 32036u);
        QCOMPARE(wav.mid(8, 8), QByteArray("WAVEfmt "));
        QCOMPARE(le32(wav, 16), 16u);
        QCOMPARE(le16(wav, 20), 1);
        QCOMPARE(le16(wav, 22), 1);
        QCOMPARE(le32(wav, 24), 16000u);
        QCOMPARE(le32(wav, 28), 32000u);
        QCOMPARE(le16(wav, 32), 2);
        QCOMPARE(le16(wav, 34), 16);
        QCOMPARE(wav.mid(36, 4), QByteArray("data"));
        QCOMPARE(le32(wav, 40), 32000u);
        QCOMPARE(TrainingTake::wav({}).size(), 44);
    }

    void sampleConversion_data()
    {
        QTest::addColumn<float>("sample");
        QTest::addColumn<int>("pcm");
        QTest::newRow("1") << 1.0f << 32767;
        // Both signs scale by 32767, so -32768 is not reached even by values below -1.
        QTest::newRow("-1") << -1.0f << -32767;
        QTest::newRow("1.5") << 1.5f << 32767;
        QTest::newRow("-1.5") << -1.5f << -32767;
        // 0.5 times 32767 is 16383.5, and the fraction is dropped.
        QTest::newRow("0.5, truncated") << 0.5f << 16383;
        QTest::newRow("-0.5, toward zero") << -0.5f << -16383;
        // NaN fails every ordered comparison, so its result hangs on how the clamp is written.
        // This row fixes it at full positive scale.
        QTest::newRow("NaN") << std::numeric_limits<float>::quiet_NaN() << 32767;
        QTest::newRow("minus infinity") << -std::numeric_limits<float>::infinity() << -32767;
    }

    void sampleConversion()
    {
        QFETCH(float, sample);
        QFETCH(int, pcm);
        // The sample under test goes second, so it sits at 44 + 2 = 46.
        const QByteArray wav = TrainingTake::wav({0.0f, sample});
        QCOMPARE(wav.size(), 48);
        QCOMPARE(int(qFromLittleEndian<qint16>(wav.constData() + 46)), pcm);
    }

    void sealedWithTheVoiceKeyAndTheId()
    {
        const TrainingTake one = take(160);
        const QByteArray sealed = one.seal(testLink);
        const QByteArray voiceKey = VoiceKey::derive(testLink.key);
        // The blob opens with the key derived from the link's key together with the take's id. The
        // two checks below change one of these each, and both must throw.
        QCOMPARE(ClipCrypto(voiceKey).openBlob(sealed, QStringLiteral("take-1")), one.plaintext());
        QVERIFY_THROWS_EXCEPTION(ClipCrypto::CryptoError, (void)ClipCrypto(testLink.key).openBlob(sealed, QStringLiteral("take-1")));
        QVERIFY_THROWS_EXCEPTION(ClipCrypto::CryptoError, (void)ClipCrypto(voiceKey).openBlob(sealed, QStringLiteral("take-2")));
        // Sealing the same take again must give different leading bytes.
        QVERIFY(one.seal(testLink).left(12) != sealed.left(12));
    }
};

// The class is declared in a .cpp file, so its moc output has to be included here, after the
// class.
QTEST_GUILESS_MAIN(TestTrainingTake)
#include "TestTrainingTake.moc"
