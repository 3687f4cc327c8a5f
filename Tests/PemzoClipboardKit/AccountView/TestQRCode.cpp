/*
 * Checks the QR image maker from two sides: a reader must get the text back from the picture, and
 * the modules must equal those libqrencode makes itself. The first covers scaling, colours and the
 * white border at real sizes; the second fixes the error correction level and the encoding mode,
 * which a reader would not notice. Text that is empty or too long must give no image at all.
 */
#include "PemzoClipboardKit/AccountView/QRCode.h"

#include "PemzoSyncCore/Cloud/PairingCode.h"
#include "Support/QrReader.h"

#include <QTest>

#include <qrencode.h>

using namespace pemzo;
using namespace pemzo::test;

namespace {

// Built from fixed values, so repeated calls give the same text. levelMAndByteMode encodes one
// call's result and draws another's, and compares them module by module.
QString pairingCode()
{
    PairingCode code;
    code.userId = QStringLiteral("user-0123456789abcdef");
    code.key = QByteArray(32, '\x5a');
    return code.encoded();
}

} // namespace

class TestQRCode : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void readsBackAsTheText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<double>("size");
        QTest::newRow("a pairing code at 150") << pairingCode() << 150.0;
        QTest::newRow("a pairing code at 300") << pairingCode() << 300.0;
        QTest::newRow("text beyond ASCII") << QStringLiteral("pemzop1:Zürich — 東京") << 200.0;
    }

    void readsBackAsTheText()
    {
        QFETCH(QString, text);
        QFETCH(double, size);
        const std::optional<QImage> image = QRCode::image(text, size);
        QVERIFY(image);
        QCOMPARE(image->width(), int(size));
        QCOMPARE(image->height(), int(size));
        // Only black and white: scaled without smoothing.
        for (int y = 0; y < image->height(); y += 7) {
            // Sampling every seventh pixel is enough to meet a grey edge: at 150 it visits 0 to
            // 147, 22 steps each way and 484 pixels in all.
            for (int x = 0; x < image->width(); x += 7) {
                const int grey = qGray(image->pixel(x, y));
                QVERIFY2(grey == 0 || grey == 255, qPrintable(QString::number(grey)));
            }
        }
        // The quiet zone: the corners are white.
        QCOMPARE(qGray(image->pixel(1, 1)), 255);
        QCOMPARE(qGray(image->pixel(image->width() - 2, image->height() - 2)), 255);
        QCOMPARE(qrPayloads(*image), QStringList{text});
    }

    void levelMAndByteMode()
    {
        // The same symbol libqrencode makes at level M in 8-bit mode, plus four modules each side.
        const QByteArray bytes = pairingCode().toUtf8();
        // Version 0 lets libqrencode pick the smallest symbol that holds the bytes at this level,
        // so the width is known only from the result.
        QRcode* code = QRcode_encodeData(int(bytes.size()), reinterpret_cast<const unsigned char*>(bytes.constData()),
                                         0, QR_ECLEVEL_M);
        QVERIFY(code);
        // Four white modules on each side add 8. Asking for exactly this many pixels makes a
        // module one pixel wide, so module (x, y) sits at pixel (x + 4, y + 4).
        const int modules = code->width + 8;
        const std::optional<QImage> image = QRCode::image(pairingCode(), modules);
        QVERIFY(image);
        for (int y = 0; y < code->width; ++y) {
            for (int x = 0; x < code->width; ++x) {
                // libqrencode keeps the colour in the lowest bit of each byte and uses the others
                // to say what kind of module it is, so they are masked off.
                const bool dark = code->data[y * code->width + x] & 1;
                QCOMPARE(qGray(image->pixel(x + 4, y + 4)) == 0, dark);
            }
        }
        QRcode_free(code);
    }

    void tooLongOrNothingGivesNone_data()
    {
        QTest::addColumn<QString>("text");
        // The largest QR symbol holds 2331 bytes at level M, and 3000 letters take one byte each
        // in UTF-8, so no symbol fits.
        QTest::newRow("past the largest symbol") << QString(3000, u'x');
        QTest::newRow("empty") << QString();
    }

    void tooLongOrNothingGivesNone()
    {
        QFETCH(QString, text);
        QVERIFY(!QRCode::image(text, 150));
    }
};

QTEST_GUILESS_MAIN(TestQRCode)
#include "TestQRCode.moc"
