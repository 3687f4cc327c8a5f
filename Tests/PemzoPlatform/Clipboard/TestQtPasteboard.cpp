/*
 * Runs a QtPasteboard on the real X clipboard, with xclip processes as the other programs.
 * Incoming tests note changeCount(), let something be copied, wait until the count has grown and
 * then fetch the contents through PasteboardBridge. Outgoing tests write through PasteboardBridge
 * and have xclip paste the result. The clipboard and the pasteboard are shared by the whole run,
 * so cleanup() settles the clipboard after each test.
 */
#include "PemzoPlatform/Clipboard/QtPasteboard.h"

#include "PemzoSyncCore/Clips/ImageFormat.h"
#include "PemzoSyncCore/Clips/PasteboardBridge.h"
#include "Support/XclipPeer.h"
#include "Support/XvfbSession.h"

#include <QBuffer>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QtTest>


using namespace pemzo;

namespace {

// Handed to execWithXvfb in main(). A text in it makes initTestCase() skip, and with that the
// whole class.
QString g_skipReason;

QByteArray pngOf(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    // A new QImage holds uninitialised pixels, so it is filled before it is encoded.
    image.fill(qRgb(10, 120, 200));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

} // namespace

class TestQtPasteboard : public QObject {
    Q_OBJECT

    std::unique_ptr<QtPasteboard> m_pasteboard;
    // Its copies stay on offer until cleanup() stops the owners.
    test::XclipPeer m_xclip;

private Q_SLOTS:
    void initTestCase()
    {
        if (!g_skipReason.isEmpty())
            QSKIP(qPrintable(g_skipReason));
        if (!test::XclipPeer::available())
            QSKIP("xclip is not installed");
        // Under another platform plugin Qt's clipboard wouldn't be the X selection that xclip
        // reads and writes.
        QCOMPARE(QGuiApplication::platformName(), QString("xcb"));
        // Made only after the checks above, so a skipped run leaves it null, which cleanup()
        // allows for.
        m_pasteboard = std::make_unique<QtPasteboard>();
    }

    void cleanup()
    {
        // An owner that quits leaves the clipboard empty, a change of its own:
        // let it arrive here rather than in the next test.
        const bool othersOwn = !QGuiApplication::clipboard()->ownsClipboard();
        // Taken before the owners stop. Taken afterwards, it could already include the change
        // waited for below, and the wait would run out.
        const qint64 count = m_pasteboard ? m_pasteboard->changeCount() : 0;
        const bool hadOwners = m_xclip.stopOwners();
        // Waits only when another program held the clipboard and an owner was really stopped.
        // After a test that wrote from this process the clipboard doesn't change hands here, so
        // there is no change to wait for.
        if (othersOwn && hadOwners)
            QTRY_VERIFY(m_pasteboard->changeCount() > count);
    }

    void textCopiedByAnotherProgramIsCaptured()
    {
        const qint64 before = m_pasteboard->changeCount();
        const int reads = m_pasteboard->readCount();
        // The three escaped bytes are one character in UTF-8, U+2713, so a wrong text encoding on
        // the way would show.
        QVERIFY(m_xclip.copy("copied elsewhere \xE2\x9C\x93"));
        // The idle poll: only the count, never the contents.
        QTRY_VERIFY(m_pasteboard->changeCount() > before);
        QCOMPARE(m_pasteboard->readCount(), reads);

        const auto capture = PasteboardBridge::capture(*m_pasteboard);
        QVERIFY(capture);
        QCOMPARE(capture->source, std::optional<QString>("xclip"));
        const auto content = PasteboardBridge::content(*capture);
        QVERIFY(content);
        QCOMPARE(content->text, QString::fromUtf8("copied elsewhere \xE2\x9C\x93"));
        // The counter does move once contents are fetched, which gives the equal counts during the
        // wait their meaning.
        QVERIFY(m_pasteboard->readCount() > reads);
    }

    void imageCopiedByAnotherProgramIsCaptured()
    {
        const QByteArray png = pngOf(24, 12);
        const qint64 before = m_pasteboard->changeCount();
        QVERIFY(m_xclip.copy(png, "image/png"));
        QTRY_VERIFY(m_pasteboard->changeCount() > before);
        const auto content = PasteboardBridge::read(*m_pasteboard);
        QVERIFY(content);
        QCOMPARE(int(content->type), int(ClipContent::Case::image));
        // The same bytes, not just the same picture: the PNG is handed on without being encoded
        // again.
        QCOMPARE(content->data, png);
        QCOMPARE(QSize(content->width, content->height), QSize(24, 12));
    }

    void passwordManagerHintIsNotCaptured()
    {
        const qint64 before = m_pasteboard->changeCount();
        // The hint is the only type copied here, with no text beside it; passwordManagerHint()
        // covers the two together.
        QVERIFY(m_xclip.copy("secret", PasteboardType::kdePasswordHintMime));
        QTRY_VERIFY(m_pasteboard->changeCount() > before);
        // xclip offered the KDE type, so types() has to translate it to the concealed type.
        QVERIFY(m_pasteboard->types().contains(PasteboardType::concealed));
        QVERIFY(!PasteboardBridge::capture(*m_pasteboard));
    }

    void passwordManagerHint_data()
    {
        QTest::addColumn<QByteArray>("hint");
        QTest::addColumn<bool>("captured");
        // The value decides, not the mere presence of the hint: "secret" blocks the capture, while
        // "public" lets the same text through.
        QTest::newRow("secret") << QByteArray("secret") << false;
        QTest::newRow("other hint value") << QByteArray("public") << true;
    }
    void passwordManagerHint()
    {
        // As a password manager copies: the password with the hint beside it.
        QFETCH(QByteArray, hint);
        QFETCH(bool, captured);
        const qint64 before = m_pasteboard->changeCount();
        auto* mime = new QMimeData;
        mime->setText("hunter2");
        mime->setData(PasteboardType::kdePasswordHintMime, hint);
        // Set straight on Qt's clipboard, which takes ownership of mime. Written through
        // PasteboardBridge instead, it would count as our own write and the "public" row couldn't
        // be captured.
        QGuiApplication::clipboard()->setMimeData(mime);
        QTRY_VERIFY(m_pasteboard->changeCount() > before);
        QCOMPARE(PasteboardBridge::capture(*m_pasteboard).has_value(), captured);
    }

    void textWrittenHereIsPastedElsewhere()
    {
        const qint64 count = PasteboardBridge::write(ClipContent::makeText("from pemzo \xE2\x9C\x93"), std::nullopt, false,
                                                     false, false, *m_pasteboard);
        QCOMPARE(count, m_pasteboard->changeCount());
        QCOMPARE(m_xclip.paste(), QByteArray("from pemzo \xE2\x9C\x93"));
        // TARGETS is the X selection's list of the types on offer, so markers can be checked
        // without fetching their contents.
        const QByteArray targets = m_xclip.paste("TARGETS");
        QVERIFY2(targets.contains("application/x-app.pemzo.mac.synced"), targets.constData());
        QVERIFY(!targets.contains(PasteboardType::kdePasswordHintMime.toLatin1()));
        // Serving other programs is not a new change, and our own write is not captured.
        QCOMPARE(m_pasteboard->changeCount(), count);
        QVERIFY(!PasteboardBridge::capture(*m_pasteboard));
    }

    void concealedWriteCarriesThePasswordHint()
    {
        // Compared with the plain write in textWrittenHereIsPastedElsewhere(), only the last two
        // flags differ, and with them both marker types and the password hint appear.
        PasteboardBridge::write(ClipContent::makeText("493021"), std::nullopt, false, true, true, *m_pasteboard);
        const QByteArray targets = m_xclip.paste("TARGETS");
        QVERIFY2(targets.contains("application/x-org.nspasteboard.ConcealedType"), targets.constData());
        QVERIFY(targets.contains("application/x-org.nspasteboard.TransientType"));
        // The same value that makes capture() refuse a copy in passwordManagerHint().
        QCOMPARE(m_xclip.paste(PasteboardType::kdePasswordHintMime), QByteArray("secret"));
        QCOMPARE(m_xclip.paste(), QByteArray("493021"));
    }

    void promisedImageFormsArePastedElsewhere_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("format");
        // Both source images are 20 by 10, the size the test hands to makeImage() and expects back
        // after decoding.
        const QByteArray png = pngOf(20, 10);
        QImage image(20, 10, QImage::Format_RGB32);
        image.fill(Qt::darkGreen);
        QByteArray jpeg;
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "JPEG");
        QTest::newRow("png offers tiff") << png << "image/tiff" << "tiff";
        QTest::newRow("jpeg offers png") << jpeg << "image/png" << "png";
        QTest::newRow("jpeg offers tiff") << jpeg << "image/tiff" << "tiff";
        QTest::newRow("jpeg as itself") << jpeg << "image/jpeg" << "jpeg";
    }
    void promisedImageFormsArePastedElsewhere()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, target);
        QFETCH(QString, format);
        PasteboardBridge::write(ClipContent::makeImage(bytes, 20, 10), std::nullopt, false, false, false, *m_pasteboard);
        const QByteArray pasted = m_xclip.paste(target);
        // Goes by the bytes themselves, so PNG data served under the name image/tiff would fail.
        QCOMPARE(ImageFormat::sniff(pasted).rawValue(), format);
        // Decoding shows that the converted form is whole. The TIFF rows need Qt's TIFF image
        // plugin; without it the size would come out as 0 by 0.
        QCOMPARE(QImage::fromData(pasted).size(), QSize(20, 10));
    }

    void filesWrittenHereAreAUriList()
    {
        // The space in the first name has to leave as %20 in the list and come back from
        // fileURLs() as the same URL.
        const QList<QUrl> files{QUrl::fromLocalFile("/tmp/one file.txt"), QUrl::fromLocalFile("/tmp/two")};
        PasteboardBridge::write(ClipContent::makeFiles(files), std::nullopt, false, false, false, *m_pasteboard);
        const QByteArray list = m_xclip.paste("text/uri-list");
        QVERIFY2(list.contains("file:///tmp/one%20file.txt") && list.contains("file:///tmp/two"), list.constData());
        QCOMPARE(m_pasteboard->fileURLs(), files);
    }
};

int main(int argc, char** argv)
{
    // QClipboard needs a QGuiApplication, hence the second type argument.
    return test::execWithXvfb<TestQtPasteboard, QGuiApplication>(argc, argv, g_skipReason);
}

#include "TestQtPasteboard.moc"
