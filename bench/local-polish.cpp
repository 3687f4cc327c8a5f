// Polishing on this computer with the real llama-server over the generated
// tiny model, which answers anything with the same 200 words: the polish
// through Pemzo (AIPolisher over LocalModel, the server under its guard)
// against the same request sent straight to the same running server with one
// HTTP request, 20 rounds each, alternating, medians; and the server's start
// to ready (launch, health, warm request), median of 5 starts. The direct
// request is the polisher's own, recorded once through the server's stand-in.
// The server runs on one thread: the tiny model is fastest so, and a busy
// machine doesn't make its threads wait on each other. After its figures it
// prints "goal polish_over_direct: <ratio> <= 1.1" and
// "goal start_to_ready_s: <seconds> <= 2".

#include "PemzoClipboardKit/Polish/AIController.h"
#include "PemzoClipboardKit/Polish/AIPolisher.h"
#include "PemzoClipboardKit/Polish/LocalModel.h"
#include "PemzoPlatform/Secrets/MemoryKeychain.h"
#include "PemzoPlatform/Settings/UserDefaults.h"
#include "PemzoSyncCore/AI/GroqClient.h"
#include "PemzoSyncCore/Sync/SyncEngine.h"

#include "Clocks.h"
#include "Goal.h"
#include "Support/LlamaAssets.h"
#include "Support/LocalServerStandIn.h"
#include "Support/RunTask.h"
#include "Support/SyncEngineRig.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTemporaryDir>

#include <QCoroNetworkReply>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace pemzo;
namespace LlamaAssets = pemzo::test::LlamaAssets;

namespace {

constexpr int rounds = 20;
constexpr int starts = 5;

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

bool placeModel(const QString& folder)
{
    QDir().mkpath(folder);
    QFile::remove(QDir(folder).filePath(LocalModel::modelFile(LocalLLM::recommended())));
    if (!QFile::copy(LlamaAssets::model(), QDir(folder).filePath(LocalModel::modelFile(LocalLLM::recommended()))))
        return false;
    LocalModel(LocalLLM::recommended(), folder).writeStamp();
    return true;
}

// The polisher and what it stands on, over a model in the folder.
struct Pemzo {
    test::SyncEngineRig sync{test::SyncEngineRig::EditionKind::personal};
    MemoryKeychain keychain;
    QNetworkAccessManager session;
    std::unique_ptr<GroqClient> groq;
    std::unique_ptr<AIController> ai;
    std::unique_ptr<LocalModel> local;
    std::unique_ptr<AIPolisher> polisher;

    explicit Pemzo(const QString& folder)
    {
        sync.make();
        groq = std::make_unique<GroqClient>(QUrl(QStringLiteral("http://127.0.0.1:9/")), &session, sync.clock, sync.clock);
        ai = std::make_unique<AIController>(
            *sync.engine, sync.defaults, sync.directory,
            GroqKeyStore(QStringLiteral("pemzo-bench"), GroqKeyStore::defaultAccount, keychain), *groq,
            QStringLiteral("pemzo-bench"), AIController::Services{&sync.clock, &sync.clock, &keychain, &session});
        local = std::make_unique<LocalModel>(LocalLLM::recommended(), folder);
        polisher = std::make_unique<AIPolisher>(*ai, *local, sync.defaults,
                                                AIPolisher::Services{nullptr, nullptr, &session, nullptr});
    }

    Polisher::Outcome polish(const QString& text)
    {
        DictationMode mode = DictationMode::message();
        mode.engine = PolishEngine::local;
        return test::runTask(
            polisher->run(text, mode, TextTarget::Context{}, {}, Polisher::Waits::rewrite(), false));
    }
};

struct Direct {
    QString content;
    int tokens = 0;
};

QCoro::Task<Direct> askDirectly(QNetworkAccessManager& session, QUrl url, QByteArray body, QByteArray authorization)
{
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    request.setRawHeader("Authorization", authorization);
    QNetworkReply* reply = session.post(request, body);
    co_await qCoro(reply).waitForFinished();
    const QJsonObject answer = QJsonDocument::fromJson(reply->readAll()).object();
    reply->deleteLater();
    Direct direct;
    direct.content = answer.value("choices").toArray().first().toObject().value("message").toObject().value("content").toString();
    direct.tokens = answer.value("usage").toObject().value("completion_tokens").toInt();
    co_return direct;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QString missing = LlamaAssets::missing();
    if (!missing.isEmpty()) {
        std::fprintf(stderr, "local-polish: %s\n", qPrintable(missing));
        return 1;
    }
    qputenv("LLAMA_ARG_THREADS", "1");
    QTemporaryDir dir;
    const QString text = LlamaAssets::answer();

    // The polisher's request, as the server's stand-in receives it.
    QByteArray body;
    QByteArray authorization;
    {
        const QString folder = dir.filePath(QStringLiteral("recorded"));
        if (!placeModel(folder))
            return 1;
        test::LocalServerStandIn standIn(dir.filePath(QStringLiteral("stand-in.log")), {.answer = text});
        LocalModel::serverOverride = test::LocalServerStandIn::program();
        Pemzo recording(folder);
        recording.polish(text);
        recording.local->stop();
        for (const QJsonObject& event : standIn.events(QStringLiteral("request"))) {
            if (event.value("body").toString().contains(text)) {
                body = event.value("body").toString().toUtf8();
                authorization = event.value("headers").toObject().value("authorization").toString().toUtf8();
            }
        }
        if (body.isEmpty()) {
            std::fprintf(stderr, "local-polish: the polisher's request wasn't recorded\n");
            return 1;
        }
    }

    LocalModel::serverOverride = LlamaAssets::server();
    const QString folder = dir.filePath(QStringLiteral("LLM"));
    if (!placeModel(folder))
        return 1;
    Pemzo pemzo(folder);

    std::vector<double> startSeconds;
    QUrl url;
    for (int i = 0; i < starts; ++i) {
        pemzo.local->stop();
        const double start = bench::wallSeconds();
        url = test::runTask(pemzo.local->endpoint());
        startSeconds.push_back(bench::wallSeconds() - start);
    }

    std::vector<double> through;
    std::vector<double> direct;
    int tokens = 0;
    for (int i = 0; i < rounds; ++i) {
        double start = bench::wallSeconds();
        const Polisher::Outcome outcome = pemzo.polish(text);
        through.push_back(bench::wallSeconds() - start);
        if (outcome.text != text) {
            std::fprintf(stderr, "local-polish: the polish came back as %s\n",
                         qPrintable(outcome.text.value_or(outcome.note.value_or(QStringLiteral("nothing")))));
            return 1;
        }
        start = bench::wallSeconds();
        // The key of this run's server; the recorded one was the stand-in's.
        authorization = "Bearer " + pemzo.local->apiKey().toLatin1();
        const Direct answer = test::runTask(askDirectly(pemzo.session, url, body, authorization));
        direct.push_back(bench::wallSeconds() - start);
        if (answer.content.trimmed() != text) {
            std::fprintf(stderr, "local-polish: the direct answer differs\n");
            return 1;
        }
        tokens = answer.tokens;
    }
    pemzo.local->stop();

    const double pemzoSeconds = median(through);
    const double directSeconds = median(direct);
    const double ratio = pemzoSeconds / directSeconds;
    const double ready = median(startSeconds);
    std::printf("answer_tokens: %d tokens (the 200 words and the end of text)\n", tokens);
    std::printf("polish_through_pemzo: %.1f ms (median of %d)\n", pemzoSeconds * 1000, rounds);
    std::printf("polish_direct: %.1f ms (median of %d)\n", directSeconds * 1000, rounds);
    std::printf("polish_over_direct: %.3f x\n", ratio);
    std::printf("start_to_ready: %.3f s (median of %d)\n", ready, starts);
    bench::goalAtMost("polish_over_direct", ratio, 1.1);
    bench::goalAtMost("start_to_ready_s", ready, 2);
    return 0;
}
