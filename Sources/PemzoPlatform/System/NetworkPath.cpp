/*
 * Tells observers whether the network is fit for use, meaning online and not metered. The Qt path
 * recomputes this from the process's shared network information whenever reachability or metering
 * changes, and also gives a first answer soon after observe(). The memory path passes on what
 * change() is told and gives no first answer.
 */
#include "PemzoPlatform/System/NetworkPath.h"

#include <QLoggingCategory>
#include <QObject>
#include <QPointer>
#include <QTimer>

namespace pemzo {

Q_LOGGING_CATEGORY(lcNetworkPath, "app.pemzo.mac.network")

namespace {

using Feature = QNetworkInformation::Feature;

// The one backend of the process, loaded once; null when there is none.
QNetworkInformation* information()
{
    // Runs once, so a failed load is not tried again. Reachability alone is requested when the
    // fuller request fails and no backend is loaded yet.
    static QNetworkInformation* const info = [] {
        // Another part may have loaded a backend for reachability alone: that one stays.
        if (!QNetworkInformation::loadBackendByFeatures(Feature::Reachability | Feature::Metered)
            && !QNetworkInformation::instance()
            && !QNetworkInformation::loadBackendByFeatures(Feature::Reachability))
            qCInfo(lcNetworkPath) << "no network information backend";
        return QNetworkInformation::instance();
    }();
    return info;
}

class QtWatch final : public QObject, public NetworkPath::Observation {
public:
    QtWatch(QNetworkInformation* info, NetworkPath::Handler handler) : m_info(info), m_handler(std::move(handler))
    {
        connect(info, &QNetworkInformation::reachabilityChanged, this, &QtWatch::tell);
        connect(info, &QNetworkInformation::isMeteredChanged, this, &QtWatch::tell);
        // The first answer waits for the event loop, so the handler never runs inside observe().
        // Destroying the watch first cancels it.
        QTimer::singleShot(0, this, &QtWatch::tell);
    }

private:
    void tell()
    {
        if (!m_info)
            return;
        // A backend that can't tell about metering counts as unmetered.
        const bool metered = m_info->supports(Feature::Metered) && m_info->isMetered();
        m_handler(QtNetworkPath::usable(m_info->reachability(), metered));
    }

    QPointer<QNetworkInformation> m_info;
    NetworkPath::Handler m_handler;
};

// Stands in when there is no backend: the handler is dropped and never called.
class NoWatch final : public NetworkPath::Observation {};

} // namespace

NetworkPath& NetworkPath::system()
{
    static QtNetworkPath path;
    return path;
}

std::unique_ptr<NetworkPath::Observation> QtNetworkPath::observe(Handler handler)
{
    QNetworkInformation* info = information();
    if (!info)
        return std::make_unique<NoWatch>();
    return std::make_unique<QtWatch>(info, std::move(handler));
}

// Unmetered Site, Online and Unknown give true; Local and Disconnected give false, and so does
// anything metered.
bool QtNetworkPath::usable(QNetworkInformation::Reachability reachability, bool metered)
{
    using Reachability = QNetworkInformation::Reachability;
    const bool online = reachability != Reachability::Disconnected && reachability != Reachability::Local;
    return online && !metered;
}

class MemoryNetworkPath::Watch final : public NetworkPath::Observation {
public:
    Watch(std::shared_ptr<QList<Watch*>> live, Handler handler) : handler(std::move(handler)), m_live(std::move(live))
    {
        m_live->append(this);
    }
    ~Watch() override { m_live->removeAll(this); }

    const Handler handler;

private:
    // Shared with the path, so the list still exists when a watch outlives it and removes itself.
    std::shared_ptr<QList<Watch*>> m_live;
};

MemoryNetworkPath::~MemoryNetworkPath() = default;

std::unique_ptr<NetworkPath::Observation> MemoryNetworkPath::observe(Handler handler)
{
    return std::make_unique<Watch>(m_live, std::move(handler));
}

void MemoryNetworkPath::change(bool usable)
{
    // Walks a copy because a handler may end observations; one that has left the live list is
    // skipped without being touched.
    const QList<Watch*> live = *m_live;
    for (Watch* watch : live) {
        if (m_live->contains(watch))
            watch->handler(usable);
    }
}

int MemoryNetworkPath::observerCount() const
{
    return int(m_live->size());
}

} // namespace pemzo
