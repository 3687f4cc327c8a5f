// How long the scanner takes to read one camera frame holding a pairing code,
// at three camera sizes: the frame's luma taken and decoded, as the scan core
// does it, beside `zbarimg` (zbar-tools) reading the same frames as PGM files
// in one run, and against the 33 ms between the frames of a 30 fps camera.
// Times are CPU seconds (this thread's, and zbarimg's own), which keeps the
// figures steady on a busy machine; after its figures it prints one
// "goal <name>: <value> <= <limit>" line per goal:
// "goal decode-1280x720-per-interval: <ratio> <= 0.3" and
// "goal decode-1280x720-per-zbarimg: <ratio> <= 1".

#include "Figures.h"
#include "Goal.h"
#include "PemzoClipboardKit/AccountView/QRCode.h"
#include "PemzoClipboardKit/Onboarding/FrameSource.h"
#include "PemzoClipboardKit/Onboarding/QrDecoder.h"
#include "PemzoSyncCore/Cloud/PairingCode.h"

#include <QGuiApplication>
#include <QPainter>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QVideoFrame>
#include <QVideoFrameFormat>

#include <sys/resource.h>

#include <cstring>
#include <ctime>
#include <optional>

using namespace pemzo;

namespace {

constexpr int framesPerSize = 40;
constexpr double cameraIntervalMs = 1000.0 / 30.0;

struct Size {
    const char* name;
    QSize pixels;
};

const QList<Size> sizes = {{"640x480", {640, 480}}, {"1280x720", {1280, 720}}, {"1920x1080", {1920, 1080}}};

double threadCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

double childrenCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    const auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

QString pairingCode()
{
    PairingCode code;
    code.key = PairingCode::newKey();
    code.userId = QStringLiteral("6f1c2b8e-3d4a-4f7e-9b21-0c5d8e7a9f30");
    return code.encoded();
}

// A phone's screen held up to the camera: the code over half the frame's
// height, off centre, on a mid-grey scene.
QImage scene(const QSize& size, const QString& code)
{
    QImage picture(size, QImage::Format_Grayscale8);
    picture.fill(QColor(110, 110, 110));
    QPainter p(&picture);
    const std::optional<QImage> symbol = QRCode::image(code, size.height() * 0.5);
    p.drawImage(size.width() / 3, size.height() / 5, *symbol);
    return picture;
}

// The camera's usual kind of frame: NV12, the picture in its luma.
QVideoFrame nv12(const QImage& grey)
{
    QVideoFrame frame(QVideoFrameFormat(grey.size(), QVideoFrameFormat::Format_NV12));
    frame.map(QVideoFrame::WriteOnly);
    for (int y = 0; y < grey.height(); ++y)
        std::memcpy(frame.bits(0) + qsizetype(y) * frame.bytesPerLine(0), grey.constScanLine(y), size_t(grey.width()));
    for (int y = 0; y < grey.height() / 2; ++y)
        std::memset(frame.bits(1) + qsizetype(y) * frame.bytesPerLine(1), 128, size_t(grey.width()));
    frame.unmap();
    return frame;
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QString zbarimg = QStandardPaths::findExecutable(QStringLiteral("zbarimg"));
    if (zbarimg.isEmpty()) {
        std::fprintf(stderr, "zbarimg not found: install zbar-tools (scripts/setup)\n");
        return 1;
    }
    QTemporaryDir dir;
    const QString code = pairingCode();
    std::printf("frames per size: %d; camera interval: %.1f ms\n", framesPerSize, cameraIntervalMs);

    double oursAt720 = 0;
    double zbarimgAt720 = 0;
    bool allRead = true;
    for (const Size& size : sizes) {
        const QImage picture = scene(size.pixels, code);
        const QVideoFrame frame = nv12(picture);

        QrDecoder decoder;
        if (decoder.decode(FrameSource::grey(frame)) != QStringList{code})
            allRead = false;
        QList<double> times;
        for (int i = 0; i < framesPerSize; ++i) {
            const double start = threadCpuSeconds();
            const QStringList payloads = decoder.decode(FrameSource::grey(frame));
            times << (threadCpuSeconds() - start) * 1000;
            if (payloads.size() != 1)
                allRead = false;
        }
        const double ours = bench::median(times);

        QStringList files{QStringLiteral("--quiet"), QStringLiteral("--raw"), QStringLiteral("-Sdisable"),
                          QStringLiteral("-Sqrcode.enable")};
        for (int i = 0; i < framesPerSize; ++i) {
            const QString file = dir.filePath(QStringLiteral("%1-%2.pgm").arg(QString::fromLatin1(size.name)).arg(i));
            picture.save(file, "PGM");
            files << file;
        }
        const double before = childrenCpuSeconds();
        QProcess run;
        run.start(zbarimg, files);
        run.waitForFinished(-1);
        const double theirs = (childrenCpuSeconds() - before) * 1000 / framesPerSize;
        const QList<QByteArray> lines = run.readAllStandardOutput().trimmed().split('\n');
        if (lines.size() != framesPerSize || lines.first() != code.toUtf8())
            allRead = false;

        const QByteArray prefix = QByteArray("decode ") + size.name;
        bench::figure((prefix + " ours").constData(), ours, "ms/frame");
        bench::figure((prefix + " zbarimg").constData(), theirs, "ms/frame");
        bench::figure((prefix + " ours/zbarimg").constData(), ours / theirs, "x");
        bench::figure((prefix + " ours/interval").constData(), ours / cameraIntervalMs, "x");
        // What the camera shows most of the time while the user aims: no code.
        QImage empty(size.pixels, QImage::Format_Grayscale8);
        empty.fill(QColor(110, 110, 110));
        const QVideoFrame nothing = nv12(empty);
        QList<double> emptyTimes;
        for (int i = 0; i < framesPerSize; ++i) {
            const double start = threadCpuSeconds();
            if (!decoder.decode(FrameSource::grey(nothing)).isEmpty())
                allRead = false;
            emptyTimes << (threadCpuSeconds() - start) * 1000;
        }
        bench::figure((prefix + " ours, no code").constData(), bench::median(emptyTimes), "ms/frame");
        if (size.pixels.width() == 1280) {
            oursAt720 = ours;
            zbarimgAt720 = theirs;
        }
    }
    std::printf("every frame read: %s\n", allRead ? "yes" : "NO");
    bench::goalAtMost("decode-1280x720-per-interval", oursAt720 / cameraIntervalMs, 0.3);
    bench::goalAtMost("decode-1280x720-per-zbarimg", oursAt720 / zbarimgAt720, 1.0);
    return allRead ? 0 : 1;
}
