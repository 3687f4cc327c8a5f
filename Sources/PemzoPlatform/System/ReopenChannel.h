#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

class QLocalServer;

namespace pemzo {

// How a second start of the program reaches the copy that runs: the running
// copy listens on a local socket in the user's private runtime folder, and a
// start that finds the single-instance lock taken asks it to reopen, or to
// open the files it was started with.
class ReopenChannel final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY(ReopenChannel)
public:
    // name: what tells the editions apart, as for SingleInstance.
    explicit ReopenChannel(const QString& name, const QString& folder = {}, QObject* parent = nullptr);
    ~ReopenChannel() override;

    // Only the holder of the single-instance lock listens: it takes over a socket left by a copy that died.
    [[nodiscard]] bool listen();

    // Asks the running copy to reopen; false when none answers within the time.
    static bool ask(const QString& name, const QString& folder = {}, int timeoutMs = 2000);
    // Asks the running copy to open these absolute paths; false as above.
    static bool askToOpen(const QString& name, const QStringList& paths, const QString& folder = {},
                          int timeoutMs = 2000);

    // Paths longer than this, or more of them, are not sent or taken.
    static constexpr int longestPath = 4096;
    static constexpr int mostPaths = 1000;

    QString socketPath() const { return m_path; }
    static QString socketPath(const QString& name, const QString& folder);

Q_SIGNALS:
    void reopenRequested();
    void openRequested(const QStringList& paths);

private:
    QString m_path;
    QLocalServer* m_server = nullptr;
};

} // namespace pemzo
