/*
 * Prepares what a launch needs: the key for local history from the keyring, a link code imported
 * from a file named on the command line, and the list of files passed as arguments. The key and
 * link code functions each come as a short overload that supplies the real keyring, arguments and
 * stderr, and a longer one that takes them as parameters and does the work. Failures are reported
 * through the problem log or the print callback, and the caller gets an empty optional or false.
 * The import and the file list read the same arguments, so both must agree that the link code
 * option takes the next argument.
 */
#include "PemzoClipboardKit/Controller/LaunchServices.h"

#include "PemzoPlatform/Files/BoundedFile.h"
#include "PemzoPlatform/Secrets/Keychain.h"
#include "PemzoSyncCore/ClipCrypto.h"
#include "PemzoSyncCore/Edition.h"
#include "PemzoSyncCore/Sync/LinkCode.h"
#include "PemzoSyncCore/Sync/LinkStore.h"
#include "PemzoSyncCore/ProblemLog.h"
#include "PemzoSyncCore/Sync/WireJson.h"

#include <QCoreApplication>
#include <QDir>
#include <QStringDecoder>

#include <cstdio>

namespace pemzo {

const QString LaunchServices::historyKeyAccount = QStringLiteral("history-key");
const QString LaunchServices::linkCodeFileOption = QStringLiteral("--link-code-file");

namespace {

const QString keychainArea = QStringLiteral("keyring");

const QString keyUnreadableText =
    QStringLiteral("The history key couldn't be read from the keyring (%1). Clips are not recorded until it can be read.");
const QString keyDamagedText =
    QStringLiteral("The history key in the keyring isn't a valid key. It was left in place; clips are not recorded.");
const QString keyNotStoredText =
    QStringLiteral("A new history key couldn't be stored in the keyring. Clips are not recorded.");

// One line, whatever the path holds.
QString oneLine(QString text)
{
    // Works on the by-value copy, so the caller still opens the real path; "a\nb" is printed as
    // "a?b".
    for (QChar& c : text) {
        if (c.category() == QChar::Other_Control)
            c = u'?';
    }
    return text;
}

} // namespace

std::optional<QByteArray> LaunchServices::localHistoryKey()
{
    return localHistoryKey(Keychain::system(), Edition::current().keychainService, ProblemLog::shared());
}

std::optional<QByteArray> LaunchServices::localHistoryKey(Keychain& keychain, const QString& service,
                                                                 ProblemLog& problems)
{
    const Keychain::ReadResult item = keychain.read(service, historyKeyAccount);
    switch (item.status) {
    case Keychain::Status::ok: {
        // The stored value is a JSON string holding Base64URL text. Each step passes on an empty
        // optional, so bad JSON, a non-string, bad Base64URL and a wrong length all end in the
        // same report below.
        const auto json = WireJson::parse(item.data);
        const auto text = json ? json->toString() : std::nullopt;
        const auto key = text ? Base64URL::decode(*text) : std::nullopt;
        if (key && key->size() == ClipCrypto::keyLength)
            return *key;
        // Replacing it would lose for good whatever history it sealed.
        problems.add(keychainArea, keyDamagedText);
        return std::nullopt;
    }
    // Must not fall through to key creation: a key may well exist behind a failed read, and only
    // notFound shows there is none.
    case Keychain::Status::error:
        problems.add(keychainArea, keyUnreadableText.arg(item.errorText));
        return std::nullopt;
    case Keychain::Status::notFound:
        break;
    }

    const QByteArray key = ClipCrypto::randomKey();
    const QByteArray value = WireJson::string(Base64URL::encode(key)).serialize();
    // The key is handed out only once stored; otherwise clips sealed with it would be unreadable
    // after the next launch.
    if (!keychain.write(service, historyKeyAccount, value)) {
        problems.add(keychainArea, keyNotStoredText);
        return std::nullopt;
    }
    return key;
}

bool LaunchServices::importLinkCodeArgument()
{
    LinkStore store(Edition::current().keychainService, LinkStore::defaultAccount);
    return importLinkCodeArgument(QCoreApplication::arguments(), store, [](const QString& line) {
        std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
        std::fflush(stderr);
    });
}

// Returns true only when a code was saved. False covers both a missing option and a failure, and
// only the failure prints a line. Saving comes last, so a bad file never touches the store.
bool LaunchServices::importLinkCodeArgument(const QStringList& arguments, LinkStoring& store,
                                                   const std::function<void(const QString& line)>& printError)
{
    const qsizetype option = arguments.indexOf(linkCodeFileOption);
    if (option < 0)
        return false;
    if (option + 1 >= arguments.size()) {
        printError(QStringLiteral("%1 needs the path of a file that holds a link code.").arg(linkCodeFileOption));
        return false;
    }
    const QString path = arguments.at(option + 1);

    BoundedFile file = BoundedFile::read(path, mostLinkCodeFileBytes);
    if (!file.ok()) {
        // The two-argument arg() fills both places in one pass, so a "%2" inside the path stays as
        // it is.
        printError(QStringLiteral("The link code file %1 %2.").arg(oneLine(path), file.reason()));
        return false;
    }
    const QByteArray bytes = file.takeBytes();
    // Stateless makes a sequence cut off at the end of the bytes count as an error instead of
    // being held for a next call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder(bytes);
    if (decoder.hasError()) {
        printError(QStringLiteral("Can't read the link code file %1: it isn't UTF-8 text.").arg(oneLine(path)));
        return false;
    }

    LinkCode link;
    try {
        link = LinkCode::parse(text);
    } catch (const LinkCode::ParseError& error) {
        printError(QStringLiteral("The link code file %1 holds no usable link code: %2")
                       .arg(oneLine(path), error.description()));
        return false;
    }
    if (!store.save(link)) {
        printError(QStringLiteral("The link code from %1 couldn't be stored in the keyring.").arg(oneLine(path)));
        return false;
    }
    return true;
}

QList<QUrl> LaunchServices::fileArguments(const QStringList& arguments, const QString& folder)
{
    QList<QUrl> files;
    const QDir base(folder);
    // Starts at 1 because argument 0 is the program.
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments.at(i);
        if (argument == linkCodeFileOption) {
            // Skips the option's value too, or the link code file would be listed as a file to
            // open.
            ++i;
            continue;
        }
        if (argument.isEmpty() || argument.startsWith(QLatin1Char('-')))
            continue;
        if (argument.startsWith(QLatin1String("file:"))) {
            const QUrl url(argument);
            if (url.isLocalFile())
                files.append(QUrl::fromLocalFile(QDir::cleanPath(url.toLocalFile())));
            continue;
        }
        // Other URLs (a scheme before "://") are not files here.
        if (argument.contains(QLatin1String("://")))
            continue;
        // An absolute argument ignores the base folder; cleanPath then resolves "." and ".." by
        // text alone.
        files.append(QUrl::fromLocalFile(QDir::cleanPath(base.absoluteFilePath(argument))));
    }
    return files;
}

} // namespace pemzo
