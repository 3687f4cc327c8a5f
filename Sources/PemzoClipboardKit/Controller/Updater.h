#pragma once

#include <QObject>
#include <QString>

#include <memory>

namespace pemzo {

class BundleInfo;

// The optional bridge to a software-update framework shipped beside the
// program, used only when the bundle information names an update feed. No
// such framework exists for this system: a newer Pemzo comes the way this one
// was installed, so `controller` stays absent and nothing offers a check.
class Updater final {
    Q_DISABLE_COPY(Updater)
public:
    // Only its presence in bundle.json counts; the value is the framework's.
    static inline const QString feedKey = QStringLiteral("PemzoUpdateFeed");

    explicit Updater(const BundleInfo& bundle);
    ~Updater();

    // Makes the controller once, when the bundle declares a feed and the
    // framework is there; every failure is silent.
    void start();
    QObject* controller() const { return m_controller.get(); }
    // Asks the controller to check; nothing without one.
    void checkForUpdates();

private:
    const BundleInfo& m_bundle;
    std::unique_ptr<QObject> m_controller;
};

} // namespace pemzo
