// What a hostile server's answer costs each client that reads answers: the
// sync client, its backup calls, the account client, the voice versions
// (trainer status and model objects through the sync client) and the model
// downloads. The stand-ins run in this process, each on a thread of its own;
// each case's client runs in a child process of its own, which warms up with
// an ordinary answer, then meets one answer without end, with 2 GiB
// announced, or with valid records far past the cap, and reports its peak
// resident growth (VmHWM after a reset, over VmRSS then) and the error the
// call ended in. A case's figure is that growth above what the call may hold
// (its body bound; nothing for an answer refused at its headers, or for a
// download, which goes to disk).
// After its figures it prints one line per client:
// "goal <client>-peak-over-bound: <MiB above the bound> <= 8", the largest
// figure among the client's cases, for sync, backup, account, voice-versions
// and downloads.

#include "PemzoPlatform/Time/Scheduler.h"
#include "PemzoSyncCore/Cloud/CloudAuth.h"
#include "PemzoSyncCore/Cloud/MemoryCloudVault.h"
#include "PemzoSyncCore/Sync/SyncAPI.h"
#include "PemzoVoice/Models/Downloader.h"
#include "PemzoVoice/Models/VoiceModelUpdater.h"

#include "Support/HostileAnswer.h"
#include "Support/ModelFileServer.h"
#include "Support/RunTask.h"
#include "Support/ServerThread.h"
#include "Support/SyncTestServer.h"

#include "Goal.h"
#include "Memory.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <functional>

using namespace pemzo;
using test::HostileAnswer;
using test::ModelFileServer;
using test::ServerThread;
using test::SyncTestServer;

namespace {

constexpr double goalMiB = 8;
constexpr qint64 mib = 1024 * 1024;
// A trained file of the stock encoder's size: its pieces' bound.
constexpr qint64 versionFileBytes = 652 * mib;
const QString token = QStringLiteral("bench-token");
const QString idToken = QStringLiteral("id-ada");
const QString date = QStringLiteral("2026-12-17T08-05-09-042Z");
const QByteArray deviceRecord = R"({"name":"Phone","online":false,"lastSeen":0,"lastClip":0})";

// Where the child finds the stand-ins.
struct Peers {
    QUrl sync;  // the sync and account server
    QUrl files; // the model files, scripted per case
    QUrl warm;  // the model files, never scripted
};

// VmRSS when the peak was last reset, in KiB.
qint64 peakStartKib = -1;

// The peak counts from here: the client is set up and warm.
void startPeak()
{
    bench::resetPeakResident();
    peakStartKib = bench::statusKib("VmRSS:");
}

HostileAnswer kind(HostileAnswer::Kind kind)
{
    HostileAnswer answer;
    answer.kind = kind;
    return answer;
}

HostileAnswer manyDevices() { return HostileAnswer::records(R"({"devices":[)", deviceRecord, ",", "]}", 400'000); }

QString describe(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const CloudError& e) {
        return e.description();
    } catch (const Downloader::BadServerResponse& e) {
        return e.description();
    } catch (...) {
    }
    return SyncAPI::describe(error);
}

template<typename T>
QString outcomeOf(QCoro::Task<T> task)
{
    try {
        test::runTask(std::move(task));
    } catch (...) {
        return describe(std::current_exception());
    }
    return QStringLiteral("no error");
}

// One case: what the stand-in answers (set here) and the call the child makes.
struct Case {
    QString client;
    QString name;
    qint64 mayHold = 0;
    std::function<void(ServerThread& sync, ModelFileServer& files)> arrange;
    std::function<QString(const Peers& peers)> run;
};

QList<Case> cases()
{
    using Kind = HostileAnswer::Kind;
    QList<Case> all;
    // Warmed up on routes no case scripts.
    const auto sync = [&](QString client, QString name, qint64 mayHold, QByteArray method, QString path,
                          HostileAnswer answer, std::function<QCoro::Task<>(SyncAPI&)> call) {
        all.append({std::move(client), std::move(name), mayHold,
                    [=](ServerThread& server, ModelFileServer&) {
                        server.run([&](SyncTestServer& s) { s.addFault(method, path, {.hostile = answer}); });
                    },
                    [=](const Peers& peers) {
                        SyncAPI api(peers.sync, token, QStringLiteral("Mac"), nullptr, 1);
                        (void)test::runTask(api.health());
                        (void)test::runTask(api.optionalBlob(QStringLiteral("WARM")));
                        startPeak();
                        return outcomeOf(call(api));
                    }});
    };
    const auto account = [&](QString name, qint64 mayHold, QByteArray method, QString path, HostileAnswer answer,
                             std::function<QCoro::Task<>(CloudAuth&)> call) {
        all.append({QStringLiteral("account"), std::move(name), mayHold,
                    [=](ServerThread& server, ModelFileServer&) {
                        server.run([&](SyncTestServer& s) { s.addFault(method, path, {.hostile = answer}); });
                    },
                    [=](const Peers& peers) {
                        CloudConfig config;
                        config.api = peers.sync;
                        CloudAuth auth(config, std::make_shared<MemoryCloudVault>());
                        (void)test::runTask(auth.signIn(CloudAuth::Provider::google, idToken, std::nullopt,
                                                        std::nullopt, QStringLiteral("1.0")));
                        (void)test::runTask(auth.accountHasKey());
                        startPeak();
                        return outcomeOf(call(auth));
                    }});
    };
    const auto download = [&](QString name, ModelFileServer::Answer answer, qint64 expected) {
        all.append({QStringLiteral("downloads"), std::move(name), 0,
                    [=](ServerThread&, ModelFileServer& files) { files.enqueue(answer); },
                    [=](const Peers& peers) {
                        QTemporaryDir dir;
                        Downloader downloader(Scheduler::main());
                        (void)outcomeOf(downloader.fetch(peers.warm.resolved(QUrl(QStringLiteral("model.bin"))),
                                                         dir.filePath(QStringLiteral("warm")), 8 * mib));
                        startPeak();
                        const QString got = dir.filePath(QStringLiteral("got"));
                        const QString outcome = outcomeOf(
                            downloader.fetch(peers.files.resolved(QUrl(QStringLiteral("model.bin"))), got, expected));
                        return outcome == QLatin1String("no error")
                            ? QStringLiteral("ended at %1 MiB, for the digest to judge").arg(QFile(got).size() / mib)
                            : outcome;
                    }});
    };

    const QString part = QStringLiteral("/v1/backup/") + date + QStringLiteral("/0");
    sync("sync", "page of one clip, endless", SyncAPI::maxPageClipBytes + SyncAPI::pageSlackBytes, "GET", "/v1/clips",
         kind(Kind::endless), [](SyncAPI& api) -> QCoro::Task<> { (void)co_await api.clips(0, 1); });
    sync("sync", "blob, endless", SyncAPI::maxBlobBytes, "GET", "/v1/blobs/CLIP-1", kind(Kind::endless),
         [](SyncAPI& api) -> QCoro::Task<> { (void)co_await api.getBlob(QStringLiteral("CLIP-1")); });
    sync("sync", "blob, 2 GiB announced", 0, "GET", "/v1/blobs/CLIP-1", kind(Kind::announced),
         [](SyncAPI& api) -> QCoro::Task<> { (void)co_await api.getBlob(QStringLiteral("CLIP-1")); });
    sync("sync", "device list, 400,000 records", SyncAPI::maxDevicesBytes, "GET", "/v1/devices", manyDevices(),
         [](SyncAPI& api) -> QCoro::Task<> { (void)co_await api.devices(); });

    sync("backup", "part, endless", SyncAPI::maxBackupPartBytes, "GET", part, kind(Kind::endless),
         [](SyncAPI& api) -> QCoro::Task<> { (void)co_await api.part(date, 0); });
    sync("backup", "part, 2 GiB announced", 0, "GET", part, kind(Kind::announced),
         [](SyncAPI& api) -> QCoro::Task<> { (void)co_await api.part(date, 0); });
    sync("backup", "newest manifest, endless", SyncAPI::maxBackupManifestBytes, "GET", "/v1/backup",
         kind(Kind::endless), [](SyncAPI& api) -> QCoro::Task<> { (void)co_await api.newest(); });

    account("account, endless", CloudAuth::maxAnswerBytes, "GET", "/v2/me", kind(Kind::endless),
            [](CloudAuth& auth) -> QCoro::Task<> { (void)co_await auth.me(); });
    account("refresh, endless", CloudAuth::maxAnswerBytes, "POST", "/v2/auth/refresh", kind(Kind::endless),
            [](CloudAuth& auth) -> QCoro::Task<> { (void)co_await auth.refresh(); });
    account("refresh, 2 GiB announced", 0, "POST", "/v2/auth/refresh", kind(Kind::announced),
            [](CloudAuth& auth) -> QCoro::Task<> { (void)co_await auth.refresh(); });
    account("devices, endless", SyncAPI::maxDevicesBytes, "GET", "/v2/devices", kind(Kind::endless),
            [](CloudAuth& auth) -> QCoro::Task<> { (void)co_await auth.otherDevices(); });
    account("devices, 400,000 records", SyncAPI::maxDevicesBytes, "GET", "/v2/devices", manyDevices(),
            [](CloudAuth& auth) -> QCoro::Task<> { (void)co_await auth.otherDevices(); });

    sync("voice-versions", "trainer status, endless", SyncAPI::maxTrainerStatusBytes, "GET", "/v1/trainer",
         kind(Kind::endless), [](SyncAPI& api) -> QCoro::Task<> { (void)co_await api.trainerStatus(std::nullopt); });
    sync("voice-versions", "version manifest, endless", SyncAPI::maxModelManifestBytes, "GET",
         "/v1/models/k1/manifest", kind(Kind::endless), [](SyncAPI& api) -> QCoro::Task<> {
             (void)co_await api.modelObject(QStringLiteral("k1"), QStringLiteral("manifest"),
                                            SyncAPI::maxModelManifestBytes);
         });
    sync("voice-versions", "piece of a 652 MiB file, 2 GiB announced", 0, "GET", "/v1/models/k1/encoder.int8.onnx.0",
         kind(Kind::announced), [](SyncAPI& api) -> QCoro::Task<> {
             (void)co_await api.modelObject(QStringLiteral("k1"), QStringLiteral("encoder.int8.onnx.0"),
                                            VoiceModelUpdater::maxPieceBytes(versionFileBytes));
         });

    download("model file of 64 MiB, endless", {ModelFileServer::Fault::endless, 0}, 64 * mib);
    download("model file of 8 MiB, 2 GiB more announced", {ModelFileServer::Fault::longer, 2 * 1024 * mib}, 8 * mib);
    return all;
}

// In the child: one case, then its figures on one line.
int runCase(int index, const Peers& peers)
{
    const QList<Case> all = cases();
    if (index < 0 || index >= all.size())
        return 2;
    const QString outcome = all[index].run(peers);
    std::printf("growth_kib %lld start_kib %lld outcome %s\n",
                static_cast<long long>(bench::statusKib("VmHWM:") - peakStartKib),
                static_cast<long long>(peakStartKib), qPrintable(outcome));
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() == 6 && arguments[1] == QLatin1String("--case"))
        return runCase(arguments[2].toInt(), {QUrl(arguments[3]), QUrl(arguments[4]), QUrl(arguments[5])});

    QTemporaryDir dir;
    const QString served = dir.filePath(QStringLiteral("served"));
    QDir().mkpath(served);
    QFile file(served + QStringLiteral("/model.bin"));
    if (!file.open(QIODevice::WriteOnly) || file.write(QByteArray(8 * mib, 'm')) != 8 * mib) {
        std::fprintf(stderr, "the served file can't be written\n");
        return 1;
    }
    file.close();
    ServerThread sync;
    ModelFileServer files(served);
    ModelFileServer warm(served);
    if (!sync.ok() || !files.start() || !warm.start()) {
        std::fprintf(stderr, "a stand-in didn't start\n");
        return 1;
    }
    sync.run([](SyncTestServer& s) {
        s.addToken(token);
        s.addAccount(idToken, QStringLiteral("user-1"));
    });

    QMap<QString, double> worst;
    const QList<Case> all = cases();
    for (int i = 0; i < all.size(); ++i) {
        all[i].arrange(sync, files);
        QProcess child;
        child.start(app.applicationFilePath(), {QStringLiteral("--case"), QString::number(i), sync.url().toString(),
                                                files.url().toString(), warm.url().toString()});
        if (!child.waitForFinished(300'000) || child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0) {
            std::fprintf(stderr, "case %s: the child failed (%s)\n", qPrintable(all[i].name),
                         child.readAllStandardError().constData());
            return 1;
        }
        sync.run([](SyncTestServer& s) { s.clearFaults(); });
        files.clearScript();
        const QList<QByteArray> words = child.readAllStandardOutput().trimmed().split(' ');
        const double growthMiB = words.value(1).toDouble() / 1024;
        const double overMiB = growthMiB - double(all[i].mayHold) / double(mib);
        const QByteArray outcome = words.mid(5).join(' ');
        std::printf("%s.%s: peak growth %.1f MiB, may hold %.1f MiB, over the bound %.1f MiB (%s)\n",
                    qPrintable(all[i].client), qPrintable(all[i].name), growthMiB, double(all[i].mayHold) / double(mib),
                    overMiB, outcome.constData());
        std::fflush(stdout);
        worst[all[i].client] = std::max(worst.value(all[i].client, -1e9), overMiB);
    }
    for (const char* client : {"sync", "backup", "account", "voice-versions", "downloads"})
        bench::goalAtMost(qPrintable(QStringLiteral("%1-peak-over-bound").arg(QLatin1String(client))),
                          worst.value(QLatin1String(client)), goalMiB);
    return 0;
}
