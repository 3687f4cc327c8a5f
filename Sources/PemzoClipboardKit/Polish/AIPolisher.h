#pragma once

#include "PemzoClipboardKit/Polish/PolishWith.h"
#include "PemzoClipboardKit/Polish/Polisher.h"
#include "PemzoSyncCore/AI/PolishEngine.h"

#include <QJsonObject>
#include <QList>

#include <functional>
#include <memory>

class QNetworkAccessManager;

namespace pemzo {

class AIController;
class Clock;
class GroqClient;
class LocalModel;
class ProblemLog;
class Scheduler;
class UserDefaults;

// The polisher of this application: picks the engines a mode may use, refuses
// what must not be sent, gives each engine its share of one deadline, and
// turns every failure into a short note and a problem-log line.
class AIPolisher final : public Polisher {
public:
    static constexpr double leastTime = 0.5;
    static constexpr int maxSubject = 12000;

    struct Services {
        Clock* clock = nullptr;
        Scheduler* scheduler = nullptr;
        QNetworkAccessManager* session = nullptr;
        ProblemLog* problems = nullptr;
    };

    // The controller and the model must outlive the polisher.
    AIPolisher(AIController& ai, LocalModel& local, UserDefaults& defaults, Services services);
    AIPolisher(AIController& ai, LocalModel& local, UserDefaults& defaults);
    ~AIPolisher() override;

    // Every request to the local server carries it.
    static QJsonObject localExtraBody();

    PolishWith setting() const;
    void setSetting(PolishWith value);

    // The Mac's own key, else the phone's.
    std::optional<QString> groqKey() const;

    QList<PolishEngine> engines(const DictationMode& mode) const;
    std::optional<QString> label(const DictationMode& mode) const override;
    void prepare(const DictationMode& mode) override;
    QCoro::Task<Outcome> run(QString text, DictationMode mode, TextTarget::Context context, Extras extras, Waits waits,
                             bool typed, std::stop_token cancel = {}) override;
    // One piece of a file transcript, polished in the smart mode.
    QCoro::Task<std::optional<QString>> chunk(QString text);

private:
    struct Call;
    QCoro::Task<Outcome> attempt(const Call& call, GroqClient& client, QString key, QString model, QString label,
                                 double limit, std::stop_token cancel);

    AIController& m_ai;
    LocalModel& m_local;
    UserDefaults& m_defaults;
    Clock& m_clock;
    Scheduler& m_scheduler;
    QNetworkAccessManager* m_session;
    ProblemLog& m_problems;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace pemzo
