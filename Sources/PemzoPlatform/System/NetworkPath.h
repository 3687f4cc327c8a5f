#pragma once

#include <QNetworkInformation>

#include <functional>
#include <memory>

namespace pemzo {

// The network path a large transfer would take: whether it reaches anywhere
// and isn't paid for by the byte.
class NetworkPath {
public:
    // Called on the main thread.
    using Handler = std::function<void(bool usable)>;

    // Updates flow while the observation lives.
    class Observation {
    public:
        virtual ~Observation() = default;
    };

    virtual ~NetworkPath() = default;

    // The handler hears the path's state soon after, then every change;
    // nothing at all when nothing on this computer can tell.
    [[nodiscard]] virtual std::unique_ptr<Observation> observe(Handler handler) = 0;

    // The system's path.
    static NetworkPath& system();
};

// Qt's network information backend (NetworkManager or GLib). A backend that
// can't tell whether the connection is metered counts it as unmetered.
class QtNetworkPath final : public NetworkPath {
public:
    std::unique_ptr<Observation> observe(Handler handler) override;

    // Reaching at least the local site counts as online, and so does a
    // backend that can't tell.
    [[nodiscard]] static bool usable(QNetworkInformation::Reachability reachability, bool metered);
};

// Tells what it is told, for tests.
class MemoryNetworkPath final : public NetworkPath {
    Q_DISABLE_COPY(MemoryNetworkPath)
public:
    MemoryNetworkPath() = default;
    ~MemoryNetworkPath() override;

    std::unique_ptr<Observation> observe(Handler handler) override;
    // Calls every live handler at once.
    void change(bool usable);
    int observerCount() const;

private:
    class Watch;
    std::shared_ptr<QList<Watch*>> m_live = std::make_shared<QList<Watch*>>();
};

} // namespace pemzo
