#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace pemzo {

// The first-run window's own state: the page shown, the pairing code being
// typed and whether the camera scans. Made anew each time the window opens;
// nothing of it is stored. Main thread only.
class OnboardingModel final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY(OnboardingModel)
public:
    enum class Step : int {
        welcome = 0,
        pair = 1,
        microphone = 2,
        accessibility = 3,
        shortcuts = 4,
        done = 5,
    };
    Q_ENUM(Step)

    static const QList<Step>& allSteps();
    // None outside 0 to 5.
    static std::optional<Step> step(int raw);

    explicit OnboardingModel(QObject* parent = nullptr) : QObject(parent) {}

    Step step() const { return m_step; }
    void setStep(Step step);
    QString code() const { return m_code; }
    void setCode(const QString& code);
    bool scanning() const { return m_scanning; }
    void setScanning(bool scanning);

    // Run by the last page's button; does nothing until the controller sets it.
    std::function<void()> onFinish = [] {};

Q_SIGNALS:
    // After any field changed; a setter given the value a field holds sends nothing.
    void changed();

private:
    Step m_step = Step::welcome;
    QString m_code;
    bool m_scanning = false;
};

} // namespace pemzo
