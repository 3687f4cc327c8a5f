// pemzo-test-server: the loopback sync server stand-in for manual runs.
// Prints a link code for a fresh token and key; every line typed on standard
// input is posted as a text clip from the test phone ("image <path>" posts a
// PNG or JPEG file, "code <digits> [from]" a one-time code). It keeps a
// computer's backups too. With --account it also stands in for the account
// server and Google's sign-in, which always signs in to one account, and
// prints the environment that points the program at it. "online [name]" has a
// phone (named "Dodu" unless told) hold its live socket, on the account's link
// with --account, so that presence names it online; "offline" lets it go.
// Runs until interrupted.
#include "PemzoSyncCore/ClipCrypto.h"
#include "PemzoSyncCore/Sync/LinkCode.h"
#include "Support/SyncTestServer.h"
#include "Support/TestPhone.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QSocketNotifier>
#include <QTextStream>

#include <QCoroTask>

#include <cstdio>
#include <memory>
#include <unistd.h>

using namespace pemzo;

namespace {

QCoro::Task<> postLine(test::TestPhone& phone, QString line)
{
    try {
        qint64 seq = 0;
        if (line.startsWith(QLatin1String("image "))) {
            QFile file(line.mid(6).trimmed());
            if (!file.open(QIODevice::ReadOnly)) {
                std::fprintf(stderr, "can't read %s\n", qPrintable(file.fileName()));
                co_return;
            }
            const QByteArray bytes = file.readAll();
            const QImage image = QImage::fromData(bytes);
            const QString mime = bytes.startsWith("\x89PNG") ? QStringLiteral("image/png") : QStringLiteral("image/jpeg");
            seq = co_await phone.postImage(bytes, mime, image.width(), image.height());
        } else if (line.startsWith(QLatin1String("code "))) {
            const QStringList words = line.mid(5).split(u' ', Qt::SkipEmptyParts);
            if (words.isEmpty())
                co_return;
            std::optional<QString> from;
            if (words.size() > 1)
                from = words.mid(1).join(u' ');
            seq = co_await phone.postCode(words[0], from);
        } else {
            seq = co_await phone.postText(line);
        }
        std::printf("posted clip %lld\n", static_cast<long long>(seq));
        std::fflush(stdout);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "post failed: %s\n", error.what());
    }
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Loopback sync server for manual runs (127.0.0.1 only)."));
    parser.addHelpOption();
    QCommandLineOption portOption(QStringLiteral("port"), QStringLiteral("Port to listen on (0: any free port)."),
                                  QStringLiteral("port"), QStringLiteral("0"));
    parser.addOption(portOption);
    QCommandLineOption accountOption(QStringLiteral("account"),
                                     QStringLiteral("Also be the account server and Google's sign-in."));
    parser.addOption(accountOption);
    parser.process(app);

    test::SyncTestServer server;
    if (!server.start(quint16(parser.value(portOption).toUInt()))) {
        std::fprintf(stderr, "can't listen on 127.0.0.1:%s\n", qPrintable(parser.value(portOption)));
        return 1;
    }
    const QString token = Base64URL::encode(ClipCrypto::randomKey());
    const QByteArray key = ClipCrypto::randomKey();
    server.addToken(token);
    const LinkCode link{server.url(), token, key, 1};
    std::printf("listening on %s\nlink code: %s\n", qPrintable(server.url().toString()), qPrintable(link.encoded()));
    if (parser.isSet(accountOption)) {
        const QString identity = QStringLiteral("id-tryout");
        server.addAccount(identity, QStringLiteral("user-tryout"), QStringLiteral("you@example.org"));
        server.setGoogleIdentity(identity);
        std::printf("account mode: start the public edition with PemzoGoogleClientID in its bundle.json and\n"
                    "  PEMZO_CLOUD_API=%s PEMZO_GOOGLE_AUTH=%s PEMZO_GOOGLE_TOKEN=%s\n",
                    qPrintable(server.url().toString()), qPrintable(server.googleAuthorizeUrl().toString()),
                    qPrintable(server.googleTokenUrl().toString()));
    }
    std::fflush(stdout);

    test::TestPhone phone(server.url(), token, key);
    // The phone that holds a socket, on the link the computer syncs on.
    const QString presenceToken = Base64URL::encode(ClipCrypto::randomKey());
    server.addToken(presenceToken, parser.isSet(accountOption) ? QStringLiteral("user-tryout") : token);
    std::unique_ptr<test::TestPhone> online;
    const auto goOnline = [&](const QString& name) {
        online = std::make_unique<test::TestPhone>(server.url(), presenceToken, key, name,
                                                   parser.isSet(accountOption) ? 2 : 1);
        std::printf(online->holdSocket() ? "%s is online\n" : "%s couldn't open its socket\n", qPrintable(name));
        std::fflush(stdout);
    };
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QTextStream in(stdin);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        QString line;
        if (!in.readLineInto(&line)) {
            input.setEnabled(false); // end of input: keep serving until interrupted
            return;
        }
        const QString trimmed = line.trimmed();
        if (trimmed == QLatin1String("online") || trimmed.startsWith(QLatin1String("online "))) {
            const QString name = trimmed.mid(6).trimmed();
            goOnline(name.isEmpty() ? QStringLiteral("Dodu") : name);
        } else if (trimmed == QLatin1String("offline")) {
            if (online)
                online->dropSocket();
            online.reset();
            std::printf("the phone is offline\n");
            std::fflush(stdout);
        } else if (!trimmed.isEmpty()) {
            postLine(phone, line);
        }
    });
    return app.exec();
}
