/*
 * Puts a QRScannerView in front of a ScriptedCamera, which counts starts and stops and lets a test
 * hand in frames. What comes out is checked through the found callback or by rendering the view to
 * an image. The view starts its camera from the event loop, so the tests wait with QTRY macros or
 * process events before they look at the counts.
 */
#include "PemzoClipboardKit/Onboarding/QRScannerView.h"

#include "PemzoClipboardKit/Design/Snapshot.h"
#include "PemzoClipboardKit/Onboarding/QrScanCore.h"
#include "QrFrames.h"
#include "ScriptedCamera.h"

#include <QMediaDevices>
#include <QTest>

using namespace pemzo;
using namespace pemzo::test;

namespace {

// The mask drops alpha, so only colour counts. An empty picture passes, as neither loop runs.
bool allBlack(const QImage& picture)
{
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            if ((picture.pixel(x, y) & 0xffffff) != 0)
                return false;
    return true;
}

} // namespace

class TestQRScannerView : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void aPairingCodeIsReportedOnceAfterTheStop()
    {
        ScriptedCamera camera;
        QStringList events;
        auto* view = new QRScannerView([&](const QString& payload) {
            // Writing the stop count into the event records the order: "stops 1" can only appear
            // if the camera was stopped before the callback ran.
            events << QStringLiteral("stops %1, found ").arg(camera.stops) + payload;
        });
        // Declared after camera and events, so the view is destroyed before the objects its
        // callback refers to.
        const std::unique_ptr<QRScannerView> owner(view);
        view->resize(480, 180);
        view->show();
        // The camera starts once the view is in place.
        QCOMPARE(camera.starts, 0);
        QTRY_COMPARE(camera.starts, 1);

        camera.showFromAnotherThread(frameOf(codesPicture({QStringLiteral("https://example.org/")}),
                                             QVideoFrameFormat::Format_NV12));
        // Waits until the web address has been judged. The comparison of the whole list below then
        // also proves that it was not reported.
        QTRY_COMPARE(view->core()->judged(), 1);
        const QString code = realPairingCode();
        const QVideoFrame frame = frameOf(codesPicture({code}), QVideoFrameFormat::Format_NV12);
        camera.showFromAnotherThread(frame);
        camera.showFromAnotherThread(frame);
        QTRY_COMPARE(events.size(), 1);
        QCOMPARE(events, QStringList{QStringLiteral("stops 1, found ") + code});
        // A second report could still be in work or queued, so both are drained before the final
        // count.
        view->core()->waitForIdle();
        QCoreApplication::processEvents();
        QCOMPARE(events.size(), 1);
    }

    void thePictureFillsTheViewOverBlack()
    {
        ScriptedCamera camera;
        QRScannerView view([](const QString&) {});
        const QSize size(480, 180);
        view.resize(size);
        QVERIFY(allBlack(Snapshot::image(&view, size, false)));
        // A white frame of 4:3 fills the whole width and height.
        QImage white(640, 480, QImage::Format_ARGB32);
        white.fill(Qt::white);
        view.show();
        QTRY_VERIFY(camera.last);
        camera.last->show(frameOf(white, QVideoFrameFormat::Format_BGRA8888));
        QCoreApplication::processEvents();
        const QImage shown = Snapshot::image(&view, size, false).convertToFormat(QImage::Format_RGB32);
        const qreal ratio = shown.devicePixelRatio();
        // Scaled to cover 480x180, the frame becomes 480x360 and is cropped. Merely fitted it
        // would be 240x180, with 120 black pixels on either side, and the two corner points would
        // fail.
        for (const QPoint point : {QPoint(1, 1), QPoint(478, 178), QPoint(240, 90)})
            QCOMPARE(QColor(shown.pixel(point * ratio)), QColor(Qt::white));
    }

    void goingStopsTheCamera()
    {
        ScriptedCamera camera;
        {
            QRScannerView view([](const QString&) {});
            view.show();
            QTRY_COMPARE(camera.starts, 1);
        }
        QCOMPARE(camera.stops, 1);
        // A view that goes before its start never starts the camera.
        {
            QRScannerView view([](const QString&) {});
        }
        // Gives a start still pending from the destroyed view the chance to run and be counted.
        QCoreApplication::processEvents();
        QCOMPARE(camera.starts, 1);
        QCOMPARE(camera.made, 2);
    }

    // The machine has no camera: the area stays black and nothing is reported.
    void withoutACameraTheAreaStaysBlack()
    {
        if (!QMediaDevices::videoInputs().isEmpty())
            QSKIP("this machine has a camera");
        bool reported = false;
        QRScannerView view([&](const QString&) { reported = true; });
        const QSize size(480, 180);
        view.resize(size);
        view.show();
        // There is no event to wait for, so a fixed time lets the deferred start happen.
        QTest::qWait(200);
        QVERIFY(allBlack(Snapshot::image(&view, size, true)));
        QCOMPARE(view.core()->judged(), 0);
        QVERIFY(!reported);
    }
};

QTEST_MAIN(TestQRScannerView)
#include "TestQRScannerView.moc"
