// Memory at rest beside CopyQ, measured in one run: the installed program
// (the public edition) and CopyQ each under the same private Xvfb, session
// bus, keyring and home, the same 200 texts copied into both with xclip,
// then each one's resident set (VmRSS; CopyQ's server and its clipboard
// monitor summed) once the copies settle, and where the program's goes, by
// the largest groups of its mappings. Then the program's own memory check on
// the "heavy" generated model (load, decode a sentence, idle release) beside
// the bare speech library loading the same model in a process of its own,
// both as the anonymous memory the check reports.
// After its figures it prints one "goal <name>: <value> <= <limit>" line per goal:
// "goal rest_vs_copyq: <ratio> <= 1", "goal model_loaded_vs_bare_library: <ratio> <= 1.15"
// and "goal after_idle_release_vs_rest: <ratio> <= 1.1".

#include "PemzoVoice/Engine/OfflineRecognizer.h"
#include "PemzoVoice/Engine/ProcessMemory.h"
#include "PemzoVoice/Engine/Sherpa.h"
#include "PemzoVoice/Engine/VoiceEngine.h"
#include "PemzoVoice/Engine/VoiceEngineHost.h"
#include "PemzoVoice/Models/VoiceModelStore.h"

#include "Support/ClipCount.h"
#include "Support/KeyringSession.h"
#include "Support/VoiceAssets.h"
#include "Support/XclipPeer.h"
#include "Support/XvfbSession.h"

#include "Clocks.h"
#include "Figures.h"
#include "Goal.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>

using namespace pemzo;
namespace VoiceAssets = pemzo::test::VoiceAssets;

namespace {

constexpr int copies = 200;
// Longer than the program waits before it hands free memory back.
constexpr double settleSeconds = 15;
constexpr int shownGroups = 15;
const QString heavy = QStringLiteral("heavy");
const QString spokenSentence =
    QStringLiteral("Remind me to call my mother tomorrow morning, then book the train to Manchester for Friday.");

bool waitFor(const std::function<bool()>& done, double seconds)
{
    const double until = bench::wallSeconds() + seconds;
    while (!done()) {
        if (bench::wallSeconds() > until)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

// A process's VmRSS in KiB; 0 when it is gone.
qint64 residentKib(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    return 0;
}

// The process and every process below it.
QList<qint64> processTree(qint64 root)
{
    QHash<qint64, qint64> parents;
    for (const QString& name : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool isPid = false;
        const qint64 pid = name.toLongLong(&isPid);
        QFile stat(QStringLiteral("/proc/%1/stat").arg(name));
        if (!isPid || !stat.open(QIODevice::ReadOnly))
            continue;
        // "pid (comm) state ppid ...": the name may hold spaces and parentheses.
        const QByteArray text = stat.readAll();
        const QList<QByteArray> rest = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (rest.size() > 1)
            parents.insert(pid, rest[1].toLongLong());
    }
    QList<qint64> tree{root};
    for (qsizetype i = 0; i < tree.size(); ++i)
        for (auto it = parents.cbegin(); it != parents.cend(); ++it)
            if (it.value() == tree[i])
                tree.append(it.key());
    return tree;
}

// Resident KiB of a process's mappings, by library file, heap or anonymous memory.
QList<std::pair<QString, qint64>> residentGroups(qint64 pid)
{
    QFile smaps(QStringLiteral("/proc/%1/smaps").arg(pid));
    QHash<QString, qint64> groups;
    if (!smaps.open(QIODevice::ReadOnly))
        return {};
    QString group;
    static const QRegularExpression header(QStringLiteral("^[0-9a-f]+-[0-9a-f]+ "));
    for (const QByteArray& raw : smaps.readAll().split('\n')) {
        const QString line = QString::fromUtf8(raw);
        if (header.match(line).hasMatch()) {
            const QStringList fields = line.simplified().split(u' ');
            const QString path = fields.size() > 5 ? fields.mid(5).join(u' ') : QString();
            group = path.isEmpty() ? QStringLiteral("[anonymous]") : path.startsWith(u'[') ? path : QFileInfo(path).fileName();
        } else if (line.startsWith(QLatin1String("Rss:"))) {
            groups[group] += line.mid(4).simplified().split(u' ').first().toLongLong();
        }
    }
    QList<std::pair<QString, qint64>> sorted;
    for (auto it = groups.cbegin(); it != groups.cend(); ++it)
        sorted.append({it.key(), it.value()});
    std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    return sorted;
}

// Standard output of a short program; empty when it fails.
QByteArray output(const QString& program, const QStringList& arguments, const QProcessEnvironment& environment,
                  int ms = 30000)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    if (!process.waitForFinished(ms) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        process.kill();
        process.waitForFinished();
        return {};
    }
    return process.readAllStandardOutput();
}

bool waitForLine(QProcess& process, const QByteArray& text, int ms = 60000)
{
    QDeadlineTimer deadline(ms);
    QByteArray seen;
    while (!deadline.hasExpired()) {
        seen += process.readAllStandardOutput();
        if (seen.contains(text))
            return true;
        if (process.state() == QProcess::NotRunning)
            return false;
        process.waitForReadyRead(100);
    }
    return false;
}

void stop(QProcess& process)
{
    process.terminate();
    if (!process.waitForFinished(15000)) {
        process.kill();
        process.waitForFinished();
    }
}

// The bare library, in this process alone: RssAnon before and after loading
// the model and decoding the sentence once, and once the recognizer is gone
// and free memory handed back (what the library itself keeps), printed as
// "bare: BEFORE LOADED RELEASED" in bytes.
int bare(const QString& model)
{
    const VoiceAssets::Speech speech = VoiceAssets::speak({spokenSentence});
    if (!speech.ok()) {
        std::fprintf(stderr, "memory: no speech: %s\n", qPrintable(speech.failure));
        return 1;
    }
    const qint64 before = ProcessMemory::footprint();
    try {
        const QDir dir(model);
        auto recognizer = std::make_unique<OfflineRecognizer>(
            OfflineRecognizer::Config(dir.filePath(QString::fromLatin1(VoiceEngine::encoderFile)),
                                      dir.filePath(QString::fromLatin1(VoiceEngine::decoderFile)),
                                      dir.filePath(QString::fromLatin1(VoiceEngine::joinerFile)),
                                      dir.filePath(QString::fromLatin1(VoiceEngine::tokensFile))),
            Sherpa::load({VoiceAssets::sherpaFolder()}));
        (void)recognizer->decode(speech.samples);
        const qint64 loaded = ProcessMemory::footprint();
        recognizer.reset();
        VoiceEngineHost::giveMemoryBack();
        std::printf("bare: %lld %lld %lld\n", before, loaded, ProcessMemory::footprint());
    } catch (const std::exception& error) {
        std::fprintf(stderr, "memory: the bare library failed: %s\n", error.what());
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc == 3 && qstrcmp(argv[1], "--bare") == 0)
        return bare(QString::fromLocal8Bit(argv[2]));

    for (const char* tool : {"copyq", "xclip", "cmake"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) {
            std::fprintf(stderr, "memory: %s is not installed\n", tool);
            return 1;
        }
    }
    QString failure;
    if (!VoiceAssets::ensureModel(heavy, &failure)) {
        std::fprintf(stderr, "memory: no model: %s\n", qPrintable(failure));
        return 1;
    }

    // The program as a user has it: installed, the public edition.
    QTemporaryDir root;
    const QString prefix = root.filePath(QStringLiteral("prefix"));
    const QString build = QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(QStringLiteral(".."));
    QProcess install;
    install.setProcessChannelMode(QProcess::MergedChannels);
    install.start(QStandardPaths::findExecutable(QStringLiteral("cmake")),
                  {QStringLiteral("--install"), build, QStringLiteral("--prefix"), prefix});
    if (!install.waitForFinished(300000) || install.exitCode() != 0) {
        std::fprintf(stderr, "memory: cmake --install failed: %s\n", install.readAll().constData());
        return 1;
    }
    const QString program = QDir(prefix).filePath(QStringLiteral("bin/pemzo-clipboard"));

    test::XvfbSession x;
    if (!x.isRunning()) {
        std::fprintf(stderr, "memory: %s\n", qPrintable(x.failureReason()));
        return 1;
    }
    test::KeyringSession keyring;
    if (!keyring.isRunning()) {
        std::fprintf(stderr, "memory: %s\n", qPrintable(keyring.failureReason()));
        return 1;
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"home", "runtime", "config", "data", "cache"})
        QDir(root.path()).mkdir(QString::fromLatin1(name));
    QFile::setPermissions(root.filePath(QStringLiteral("runtime")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    env.insert(QStringLiteral("HOME"), root.filePath(QStringLiteral("home")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), root.filePath(QStringLiteral("runtime")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), root.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), root.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), root.filePath(QStringLiteral("cache")));
    env.insert(QStringLiteral("DISPLAY"), x.display());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), keyring.busAddress());

    QProcess pemzo;
    pemzo.setProcessEnvironment(env);
    pemzo.start(program, {});
    if (!waitForLine(pemzo, "Pemzo is running.")) {
        std::fprintf(stderr, "memory: the program didn't start: %s\n", pemzo.readAllStandardError().constData());
        return 1;
    }
    QProcess copyq;
    copyq.setProcessEnvironment(env);
    copyq.start(QStringLiteral("copyq"), {});
    const auto copyqCount = [&env] {
        bool ok = false;
        const int count = output(QStringLiteral("copyq"), {QStringLiteral("count")}, env).trimmed().toInt(&ok);
        return ok ? count : -1;
    };
    // Its server answers first; its clipboard monitor starts after.
    if (!waitFor([&] { return copyqCount() == 0 && processTree(copyq.processId()).size() > 1; }, 30)) {
        std::fprintf(stderr, "memory: CopyQ didn't start\n");
        return 1;
    }
    // The monitor misses what is copied while it starts up.
    waitFor([] { return false; }, 3);

    const QString history = QDir(root.filePath(QStringLiteral("data"))).filePath(QStringLiteral("Pemzo/history.sqlite"));
    test::XclipPeer peer;
    for (int i = 0; i < copies; ++i) {
        const QByteArray text = QStringLiteral("Clip number %1, some copied text of a usual length.").arg(i).toUtf8();
        const auto recorded = [&] { return test::clipCount(history) == i + 1 && copyqCount() == i + 1; };
        // Copied again when one of them missed it: the other keeps one clip of a text.
        if (!peer.copy(text) || (!waitFor(recorded, 10) && (!peer.copy(text) || !waitFor(recorded, 10)))) {
            std::fprintf(stderr, "memory: copy %d wasn't recorded (Pemzo %d, CopyQ %d)\n", i + 1, test::clipCount(history),
                         copyqCount());
            stop(copyq);
            stop(pemzo);
            std::fprintf(stderr, "%s\n", pemzo.readAllStandardError().constData());
            return 1;
        }
    }
    QThread::msleep(ulong(settleSeconds * 1000));
    const qint64 pemzoKib = residentKib(pemzo.processId());
    qint64 copyqKib = 0;
    const QList<qint64> copyqProcesses = processTree(copyq.processId());
    for (const qint64 pid : copyqProcesses)
        copyqKib += residentKib(pid);
    const QList<std::pair<QString, qint64>> groups = residentGroups(pemzo.processId());
    stop(copyq);
    stop(pemzo);
    peer.stopOwners();

    std::printf("copies: %d texts into each\n", copies);
    bench::figure("pemzo_rest_mb", double(pemzoKib) / 1024, "MB");
    std::printf("copyq_processes: %lld\n", qint64(copyqProcesses.size()));
    bench::figure("copyq_rest_mb", double(copyqKib) / 1024, "MB");
    std::printf("where the program's resident memory goes at rest:\n");
    for (qsizetype i = 0; i < std::min<qsizetype>(shownGroups, groups.size()); ++i)
        std::printf("  %8.1f MB  %s\n", double(groups[i].second) / 1024, qPrintable(groups[i].first));

    // The heavy model, installed in the same home as the owner's trained version.
    const QString version =
        QDir(root.filePath(QStringLiteral("data"))).filePath(QStringLiteral("Pemzo/Voice/versions/") + heavy);
    QDir().mkpath(version);
    ModelManifest manifest;
    manifest.key = heavy;
    for (const QString& name : VoiceModelStore::needed) {
        const QString copied = version + u'/' + name;
        QFile::copy(VoiceAssets::modelFolder(heavy) + u'/' + name, copied);
        manifest.files.append({name, VoiceModelStore::fileSize(copied), VoiceModelStore::sha256(copied), heavy});
        manifest.bytes += manifest.files.last().size;
    }
    QFile manifestFile(version + u'/' + VoiceModelStore::manifestFile);
    if (!manifestFile.open(QIODevice::WriteOnly) || manifestFile.write(manifest.toJson()) < 0) {
        std::fprintf(stderr, "memory: the model's manifest can't be written\n");
        return 1;
    }
    manifestFile.close();
    QProcess check;
    check.setProcessEnvironment(env);
    check.start(program, {QStringLiteral("--memory-check")});
    if (!check.waitForFinished(600000)) {
        check.kill();
        check.waitForFinished();
    }
    const QString report = QString::fromUtf8(check.readAllStandardOutput());
    static const QRegularExpression beforePattern(QStringLiteral("before anything: (\\d+) MB"));
    static const QRegularExpression roundPattern(QStringLiteral("round 1: loaded (\\d+) MB, unloaded (yes|no), then (\\d+) MB"));
    const QRegularExpressionMatch before = beforePattern.match(report);
    const QRegularExpressionMatch round = roundPattern.match(report);
    if (!before.hasMatch() || !round.hasMatch()) {
        std::fprintf(stderr, "memory: the memory check said:\n%s%s\n", qPrintable(report),
                     check.readAllStandardError().constData());
        return 1;
    }
    const double checkBefore = before.captured(1).toDouble();
    const double checkLoaded = round.captured(1).toDouble();
    const double checkAfter = round.captured(3).toDouble();

    const QByteArray bareLine = output(QCoreApplication::applicationFilePath(),
                                       {QStringLiteral("--bare"), VoiceAssets::modelFolder(heavy)},
                                       QProcessEnvironment::systemEnvironment(), 300000);
    const QList<QByteArray> bareFields = bareLine.trimmed().split(' ');
    if (bareFields.size() != 4 || bareFields[0] != "bare:") {
        std::fprintf(stderr, "memory: the bare library didn't report\n");
        return 1;
    }
    const double bareBefore = bareFields[1].toDouble() / 1'048'576;
    const double bareLoaded = bareFields[2].toDouble() / 1'048'576;
    const double bareReleased = bareFields[3].toDouble() / 1'048'576;

    std::printf("anonymous memory (RssAnon + swap), heavy model, one sentence decoded:\n");
    bench::figure("check_before_mb", checkBefore, "MB");
    bench::figure("check_loaded_mb", checkLoaded, "MB");
    bench::figure("check_after_idle_release_mb", checkAfter, "MB");
    std::printf("check_unloaded: %s\n", qPrintable(round.captured(2)));
    bench::figure("bare_before_mb", bareBefore, "MB");
    bench::figure("bare_loaded_mb", bareLoaded, "MB");
    // What the library keeps once it has decoded, for as long as it stays loaded.
    bench::figure("bare_after_release_mb", bareReleased, "MB");
    bench::goalAtMost("rest_vs_copyq", double(pemzoKib) / double(copyqKib), 1.0);
    bench::goalAtMost("model_loaded_vs_bare_library", (checkLoaded - checkBefore) / (bareLoaded - bareBefore), 1.15);
    // The check runs in a mode of the program, without the tray's windows:
    // what its release leaves behind is added to the tray's rest.
    const double restMb = double(pemzoKib) / 1024;
    bench::figure("rest_plus_left_after_release_mb", restMb + checkAfter - checkBefore, "MB");
    bench::goalAtMost("after_idle_release_vs_rest", (restMb + checkAfter - checkBefore) / restMb, 1.1);
    return 0;
}
