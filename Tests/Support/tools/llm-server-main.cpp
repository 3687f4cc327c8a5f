// pemzo-test-llm-server: the local model server's stand-in, a real program
// that takes the real server's flags (-m FILE --host 127.0.0.1 --port N
// -ngl N -c N --parallel N --no-webui --api-key-file FILE; anything else is
// refused) and answers GET /health (503 the first time, as while the model
// loads, then 200) and POST /v1/chat/completions, whole or streamed; with a
// key file, a chat request without one of its keys as the bearer token gets
// 401, as the real server answers it. Its environment scripts it:
//   PEMZO_TEST_LLM_LOG            file to append its events to, a JSON object a line:
//                                 its start (pid, arguments, open descriptors),
//                                 listening or not, and each request with its
//                                 headers and body
//   PEMZO_TEST_LLM_START_DELAY    seconds before it listens
//   PEMZO_TEST_LLM_NEVER_HEALTHY  when set, /health always answers 503
//   PEMZO_TEST_LLM_EXIT           exits at once with this status
//   PEMZO_TEST_LLM_IGNORE_TERM    when set, SIGTERM is ignored
//   PEMZO_TEST_LLM_ANSWER         the chat answer ("Hello." unless set)
//   PEMZO_TEST_LLM_ANSWER_DELAY   seconds before each chat answer
#include "Support/ChatTestServer.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>

#include <csignal>
#include <cstdio>
#include <optional>

#include <dirent.h>
#include <unistd.h>

using pemzo::test::ChatTestServer;

namespace {

const QByteArray logVariable = "PEMZO_TEST_LLM_LOG";

void log(const QJsonObject& event)
{
    const QString path = qEnvironmentVariable(logVariable.constData());
    if (path.isEmpty())
        return;
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Append))
        file.write(QJsonDocument(event).toJson(QJsonDocument::Compact) + '\n');
}

// Every open descriptor and what it points at, taken before anything of
// ours opens one (the listing's own descriptor left out).
QJsonObject openDescriptors()
{
    QJsonObject descriptors;
    DIR* folder = ::opendir("/proc/self/fd");
    if (!folder)
        return descriptors;
    while (const dirent* entry = ::readdir(folder)) {
        const QByteArray name(entry->d_name);
        bool number = false;
        const int fd = name.toInt(&number);
        if (!number || fd == ::dirfd(folder))
            continue;
        char target[4096];
        const ssize_t length = ::readlink(("/proc/self/fd/" + name).constData(), target, sizeof target - 1);
        if (length > 0)
            descriptors.insert(QString::fromLatin1(name), QString::fromLocal8Bit(target, length));
    }
    ::closedir(folder);
    return descriptors;
}

double seconds(const char* variable)
{
    return qEnvironmentVariable(variable).toDouble();
}

struct Flags {
    QString model;
    QString host;
    std::optional<quint16> port;
    std::optional<QString> keyFile;
};

// The keys of a key file: one a line, "#" lines left out.
QList<QByteArray> keysIn(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QList<QByteArray> keys;
    for (const QByteArray& line : file.readAll().split('\n')) {
        const QByteArray key = line.trimmed();
        if (!key.isEmpty() && !key.startsWith('#'))
            keys.append(key);
    }
    return keys;
}

// The real server's flags and no others; none when they don't parse.
std::optional<Flags> parse(const QStringList& arguments)
{
    static const QStringList valued{QStringLiteral("-m"),   QStringLiteral("--host"), QStringLiteral("--port"),
                                    QStringLiteral("-ngl"), QStringLiteral("-c"),     QStringLiteral("--parallel"),
                                    QStringLiteral("--api-key-file")};
    Flags flags;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& flag = arguments[i];
        if (flag == QLatin1String("--no-webui"))
            continue;
        if (!valued.contains(flag) || i + 1 >= arguments.size()) {
            std::fprintf(stderr, "unknown or incomplete argument: %s\n", qPrintable(flag));
            return std::nullopt;
        }
        const QString value = arguments[++i];
        bool ok = true;
        if (flag == QLatin1String("-m")) {
            flags.model = value;
        } else if (flag == QLatin1String("--host")) {
            flags.host = value;
        } else if (flag == QLatin1String("--api-key-file")) {
            flags.keyFile = value;
        } else if (flag == QLatin1String("--port")) {
            const uint port = value.toUInt(&ok);
            ok = ok && port > 0 && port <= 65535;
            flags.port = quint16(port);
        } else {
            value.toInt(&ok);
        }
        if (!ok) {
            std::fprintf(stderr, "bad value for %s\n", qPrintable(flag));
            return std::nullopt;
        }
    }
    if (flags.model.isEmpty() || !flags.port || flags.host != QLatin1String("127.0.0.1")) {
        std::fprintf(stderr, "needs -m, --port and --host 127.0.0.1\n");
        return std::nullopt;
    }
    return flags;
}

ChatTestServer::Reply answer(const ChatTestServer::Request& request, const QString& text, double delay)
{
    ChatTestServer::Reply reply;
    if (request.json().value(QLatin1String("stream")).toBool()) {
        QStringList deltas;
        const QStringList words = text.split(u' ');
        for (qsizetype i = 0; i < words.size(); ++i)
            deltas.append(i == 0 ? words[i] : u' ' + words[i]);
        reply = ChatTestServer::Reply::stream(deltas);
    } else {
        reply = ChatTestServer::Reply::completion(text);
    }
    reply.delay = delay;
    return reply;
}

} // namespace

int main(int argc, char** argv)
{
    const QJsonObject descriptors = openDescriptors();
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    log({{QStringLiteral("event"), QStringLiteral("start")},
         {QStringLiteral("pid"), qint64(::getpid())},
         {QStringLiteral("args"), QJsonArray::fromStringList(arguments)},
         {QStringLiteral("fds"), descriptors}});

    if (qEnvironmentVariableIsSet("PEMZO_TEST_LLM_IGNORE_TERM"))
        std::signal(SIGTERM, SIG_IGN);
    if (qEnvironmentVariableIsSet("PEMZO_TEST_LLM_EXIT"))
        return qEnvironmentVariableIntValue("PEMZO_TEST_LLM_EXIT");
    const std::optional<Flags> flags = parse(arguments);
    if (!flags)
        return 2;
    QFile model(flags->model);
    if (!model.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "can't read the model %s\n", qPrintable(flags->model));
        return 1;
    }
    if (const double delay = seconds("PEMZO_TEST_LLM_START_DELAY"); delay > 0)
        QThread::usleep(qint64(delay * 1e6));

    QCoreApplication app(argc, argv);
    ChatTestServer server;
    const bool neverHealthy = qEnvironmentVariableIsSet("PEMZO_TEST_LLM_NEVER_HEALTHY");
    const QString text = qEnvironmentVariableIsSet("PEMZO_TEST_LLM_ANSWER")
        ? qEnvironmentVariable("PEMZO_TEST_LLM_ANSWER") : QStringLiteral("Hello.");
    const double answerDelay = seconds("PEMZO_TEST_LLM_ANSWER_DELAY");
    int healthAsked = 0;
    // Read once at the start, as the real server reads its file.
    const QList<QByteArray> keys = flags->keyFile ? keysIn(*flags->keyFile) : QList<QByteArray>{};
    if (flags->keyFile && keys.isEmpty()) {
        std::fprintf(stderr, "no key in %s\n", qPrintable(*flags->keyFile));
        return 1;
    }
    const auto authorized = [&keys](const ChatTestServer::Request& request) {
        if (keys.isEmpty())
            return true;
        const QByteArray given = request.header("Authorization").value_or(QByteArray());
        return given.startsWith("Bearer ") && keys.contains(given.mid(7));
    };
    server.setResponder([&](const ChatTestServer::Request& request) -> std::optional<ChatTestServer::Reply> {
        if (request.method == "GET" && request.path == QLatin1String("/health")) {
            if (neverHealthy || healthAsked++ == 0)
                return ChatTestServer::Reply::error(503, QStringLiteral("Loading model"));
            ChatTestServer::Reply ok;
            ok.body = R"({"status":"ok"})";
            return ok;
        }
        if (request.route() == ChatTestServer::Route::chat && !authorized(request)) {
            ChatTestServer::Reply refused;
            refused.status = 401;
            refused.body = R"({"error":{"code":401,"message":"Invalid API Key","type":"authentication_error"}})";
            return refused;
        }
        if (request.route() == ChatTestServer::Route::chat)
            return answer(request, text, answerDelay);
        return std::nullopt;
    });
    QObject::connect(&server, &ChatTestServer::requestLogged, [&server](int index) {
        const ChatTestServer::Request request = server.requests().value(index);
        QJsonObject headers; // by lower-case name; the last of a repeated one
        for (const auto& [name, value] : request.headers)
            headers.insert(QString::fromLatin1(name.toLower()), QString::fromLatin1(value));
        log({{QStringLiteral("event"), QStringLiteral("request")},
             {QStringLiteral("method"), QString::fromLatin1(request.method)},
             {QStringLiteral("path"), request.path},
             {QStringLiteral("headers"), headers},
             {QStringLiteral("body"), QString::fromUtf8(request.body)}});
    });
    if (!server.start(*flags->port)) {
        log({{QStringLiteral("event"), QStringLiteral("listenFailed")}, {QStringLiteral("port"), int(*flags->port)}});
        std::fprintf(stderr, "can't listen on port %d\n", int(*flags->port));
        return 1;
    }
    log({{QStringLiteral("event"), QStringLiteral("listening")}, {QStringLiteral("port"), int(server.port())}});
    return app.exec();
}
