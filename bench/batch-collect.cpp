// The batch's file collection over 10,000 files in 500 nested folders (a
// third not audio or video), against `find <dir> -type f | sort -V` over the
// same tree. Collection runs on the main thread, which waits for it.
// After its figures it prints one "goal <name>: <value> <= <limit>" line.

#include "Goal.h"
#include "Headless.h"
#include "PemzoClipboardKit/TranscriptionBatch/TranscriptionBatch.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int rounds = 5;
constexpr double mostOverFind = 3;

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// 10 folders, each with 10, each with 5: 500 folders of 20 files each.
int makeTree(const QString& root)
{
    static const char* kinds[] = {"mp3", "m4a", "txt"};
    int files = 0;
    for (int a = 0; a < 10; ++a)
        for (int b = 0; b < 10; ++b)
            for (int c = 0; c < 5; ++c) {
                const QString folder = QStringLiteral("%1/Day %2/Talk %3/Part %4").arg(root).arg(a).arg(b).arg(c);
                QDir().mkpath(folder);
                for (int f = 0; f < 20; ++f) {
                    QFile file(QStringLiteral("%1/Track %2.%3").arg(folder).arg(f).arg(kinds[(f + a) % 3]));
                    if (file.open(QIODevice::WriteOnly))
                        ++files;
                }
            }
    return files;
}

} // namespace

int main(int argc, char** argv)
{
    bench::offscreenWithoutDisplay();
    QApplication app(argc, argv);
    QTemporaryDir dir;
    const QString root = dir.filePath(QStringLiteral("Calls"));
    const int files = makeTree(root);

    std::vector<double> collecting;
    qsizetype media = 0;
    qsizetype skipped = 0;
    for (int i = 0; i < rounds; ++i) {
        QElapsedTimer timer;
        timer.start();
        const pemzo::TranscriptionBatch::Collected collected =
            pemzo::TranscriptionBatch::collect({QUrl::fromLocalFile(root)}, true);
        collecting.push_back(double(timer.nsecsElapsed()) / 1e6);
        media = collected.files.size();
        skipped = collected.skipped.size();
    }

    std::vector<double> finding;
    for (int i = 0; i < rounds; ++i) {
        QProcess find;
        QElapsedTimer timer;
        timer.start();
        find.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("find \"$0\" -type f | sort -V > /dev/null"), root});
        find.waitForFinished(-1);
        finding.push_back(double(timer.nsecsElapsed()) / 1e6);
    }

    const double collect = median(collecting);
    const double find = median(finding);
    std::printf("tree: %d files in 500 folders\n", files);
    std::printf("collect: %.1f ms, %lld media, %lld skipped\n", collect, (long long)media, (long long)skipped);
    std::printf("find | sort -V: %.1f ms\n", find);
    bench::goalAtMost("collect-over-find", collect / find, mostOverFind);
    return 0;
}
