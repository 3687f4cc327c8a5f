#pragma once

#include "PemzoSyncCore/AI/AIProfile.h"
#include "PemzoSyncCore/AI/GroqError.h"
#include "PemzoSyncCore/AI/GroqTransfer.h"
#include "PemzoSyncCore/AI/NeverRule.h"
#include "PemzoSyncCore/AI/TextStream.h"
#include "PemzoPlatform/Time/Clock.h"
#include "PemzoPlatform/Time/Scheduler.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <QCoroTask>

#include <exception>
#include <memory>
#include <optional>
#include <stop_token>
#include <utility>

class QNetworkAccessManager;

namespace pemzo {

class UserDefaults;

// The one client of a chat-completions service: the Groq service, or the
// local model server that speaks the same protocol. Calls may come from any
// thread; the network work runs on the session's thread, to which each call
// is carried and from which it comes back. A call keeps what it needs alive,
// so the client may go while one is in flight.
class GroqClient final {
    Q_DISABLE_COPY(GroqClient)
public:
    // Few-shot pairs: the user's text, then the assistant's.
    using Examples = QList<std::pair<QString, QString>>;

    // The setting that names the service's host.
    static const QString hostKey;
    static const QString defaultHost;
    // https://<host>/openai/v1/chat/completions, the host from the settings.
    static QUrl defaultEndpoint(const UserDefaults& defaults);

    static constexpr double stallSeconds = 60;
    static constexpr double warmInterval = 240;

    // The scheduler runs its work on the session's thread (the main thread
    // for both defaults).
    GroqClient(const QUrl& endpoint, QNetworkAccessManager* session, Clock& clock = Clock::system(),
               Scheduler& scheduler = Scheduler::main());
    ~GroqClient();

    QUrl endpoint() const;

    // Each read or write takes the lock for the copy alone.
    QStringList ownWords() const;
    void setOwnWords(const QStringList& words);
    QList<NeverRule> neverRules() const;
    void setNeverRules(const QList<NeverRule>& rules);
    QJsonObject extraBody() const;
    void setExtraBody(const QJsonObject& fields);

    // On: reasoning fields by model family. Off: every request carries the
    // caller's effort and "include_reasoning" false. Set before any call.
    bool groqThinking() const;
    void setGroqThinking(bool on);
    // Seconds without a byte before a request is given up; set before any call.
    void setStallTimeout(double seconds);

    // One completion, trimmed and never empty. A time limit of 0 or less sets
    // none beyond the stall limit. Throws GroqError, or Cancelled once the
    // token asks to stop.
    [[nodiscard]] QCoro::Task<QString> chat(QString apiKey, QString model, QString system, QString user,
                                            Examples examples, double temperature, QString reasoningEffort,
                                            int maxTokens, double timeout, std::stop_token cancel = {});
    // Applies a style to the text, streamed: returns at once, and the pieces,
    // joined in order, are the new text. The stream ends normally, with a
    // GroqError, or with Cancelled. Read it on the thread that asked for it;
    // dropping it aborts the request.
    [[nodiscard]] TextStream transform(QString apiKey, QString model, AIProfile profile, QString text);
    // The streamed request's body; `thinking` adds the reasoning fields.
    QJsonObject transformBody(const QString& model, const AIProfile& profile, const QString& text,
                              bool thinking) const;
    // The transform prompt for a style's instruction.
    static QString systemPrompt(const QString& instruction);
    // Every "</text>" written as "<\/text>".
    static QString escape(const QString& text);

    // Opens the connection ahead of a request, at most once per 240 seconds
    // while that works; returns at once and reports nothing.
    void warm();
    // Returns when the service accepts the key; throws GroqError otherwise.
    [[nodiscard]] QCoro::Task<> verify(QString apiKey, std::stop_token cancel = {});
    // Strips the tags and quotes a model wrapped its answer in, unless the
    // input had them.
    static QString clean(const QString& answer, const QString& input);
    // The error as the logs keep it: its kind and status, never a text the
    // service wrote (a refusal may quote what was sent).
    static QString logText(const GroqError& error);

    // The steps of a call, shared with the other operations of this client.

    // The caller's system prompt with the own words and never-rules appended.
    QString withOwnWords(const QString& system) const;
    // A POST of the body, with the extra fields it does not hold.
    GroqTransfer::Outgoing request(const QString& apiKey, QJsonObject body, bool stream) const;
    // The text of an answer, or its failure thrown as a GroqError.
    static QString answer(const GroqTransfer::Response& response);
    static GroqError failure(int status, const QByteArray& bytes, const std::optional<QString>& retryAfter);
    static QString errorMessage(int status, const QByteArray& bytes, const std::optional<QString>& retryAfter);
    // Rethrows a failure as the caller sees it: transport failures become a
    // GroqError or Cancelled, everything else stays as it is.
    [[noreturn]] static void wrap(std::exception_ptr failure);
    // The service's address for the list of models, which checks a key.
    QUrl modelsUrl() const;

private:
    struct State;
    struct ChatRequests;

    static QCoro::Task<QString> exchange(std::shared_ptr<State> state, ChatRequests requests, std::stop_token cancel);
    static QCoro::Task<> check(std::shared_ptr<State> state, GroqTransfer::Outgoing outgoing, std::stop_token cancel);
    static QCoro::Task<> produce(std::shared_ptr<State> state, ChatRequests requests,
                                 std::shared_ptr<TextStream::Feed> feed);

    std::shared_ptr<State> m_state;
};

} // namespace pemzo
