#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

namespace pemzo::test {

// The local model server's stand-in program (tools/llm-server-main.cpp):
// where it is built, its script, and its log. The script is set in this
// process's environment while the object lives, so the children started
// from here inherit it.
//
//     LocalServerStandIn standIn(dir.filePath("server.log"), {.neverHealthy = true});
//     LocalModel::serverOverride = LocalServerStandIn::program();
//     ... QTRY_COMPARE(standIn.events("start").size(), 1);
class LocalServerStandIn {
    Q_DISABLE_COPY(LocalServerStandIn)
public:
    struct Script {
        double startDelay = 0;        // seconds before it listens
        bool neverHealthy = false;    // /health is always 503
        std::optional<int> exitAtOnce{}; // the status it exits with at once
        bool ignoreTerm = false;
        std::optional<QString> answer{};
        double answerDelay = 0;
    };

    explicit LocalServerStandIn(QString logPath);
    LocalServerStandIn(QString logPath, const Script& script);
    ~LocalServerStandIn();

    static QString program();
    const QString& logPath() const { return m_logPath; }
    // The logged events of the kind, or all of them, oldest first: "start"
    // (pid, args, fds: descriptor to target), "listening" and "listenFailed"
    // (port), "request" (method, path, headers by lower-case name, body).
    QList<QJsonObject> events(const QString& kind = {}) const;

private:
    QString m_logPath;
};

} // namespace pemzo::test
