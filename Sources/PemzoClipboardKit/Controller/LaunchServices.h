#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>

namespace pemzo {

class Keychain;
class LinkStoring;
class ProblemLog;

// What the application controller takes from the keychain and the command
// line at launch: the public edition's history key, a link code named on the
// command line, and the files named there to transcribe.
struct LaunchServices {
    static const QString historyKeyAccount; // "history-key"
    static const QString linkCodeFileOption; // "--link-code-file"
    // A link code's text is a few hundred bytes.
    static constexpr qint64 mostLinkCodeFileBytes = 4096;

    // The key that seals the public edition's history, kept in the keychain
    // as a JSON string of its unpadded base64url text. A new key is made only
    // when the keychain says there is no item; an item that can't be read, or
    // holds no 32-byte key, is left alone, gives no key and is logged.
    [[nodiscard]] static std::optional<QByteArray> localHistoryKey();
    [[nodiscard]] static std::optional<QByteArray> localHistoryKey(Keychain& keychain, const QString& service,
                                                                   ProblemLog& problems);

    // "--link-code-file <path>": reads the file as UTF-8, parses the link code
    // and saves it. Only a regular file of at most 4 KB is read, so a pipe or a
    // device neither holds up the start nor fills memory. Each failure prints
    // one line on standard error, naming the file and why; start-up goes on
    // either way. True when a link was saved.
    static bool importLinkCodeArgument();
    static bool importLinkCodeArgument(const QStringList& arguments, LinkStoring& store,
                                       const std::function<void(const QString& line)>& printError);

    // The files named on the command line, relative ones against the folder:
    // plain paths and file: URLs, after the program's name. Options, the
    // link-code file and other URLs are not files to open.
    static QList<QUrl> fileArguments(const QStringList& arguments, const QString& folder);
};

} // namespace pemzo
