/*
 * Finds and presses controls of other programs through AT-SPI calls on a given bus. The registry's
 * children are the programs; a process id picks one of them, and find() walks its tree breadth
 * first, reading states, names and children with one blocking call each. press() repeats that
 * search until an action succeeds or time runs out. The private helpers use m_bus unchecked, so
 * the public methods test it before calling them.
 */
#include "Support/AtspiRemote.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QThread>
#include <QUuid>

#include <deque>

namespace pemzo::test {

namespace {

const QString accessibleInterface = QStringLiteral("org.a11y.atspi.Accessible");
const QString rootPath = QStringLiteral("/org/a11y/atspi/accessible/root");
const QString registryService = QStringLiteral("org.a11y.atspi.Registry");
// Limits each single call, so a program that hangs delays a search rather than blocking it for
// good.
constexpr int callTimeoutMs = 1000;
// A bit position in the state set that GetState returns.
constexpr int stateShowing = 25;
// Bounds one search of a program's tree.
constexpr int maxVisited = 5000;

} // namespace

// The random name keeps this connection apart from others in Qt's process-wide table. When
// connecting fails, m_bus stays empty, which is what isConnected() reports.
AtspiRemote::AtspiRemote(const QString& busAddress)
    : m_connectionName(QStringLiteral("atspi-remote-") + QUuid::createUuid().toString(QUuid::WithoutBraces))
{
    QDBusConnection bus = QDBusConnection::connectToBus(busAddress, m_connectionName);
    if (bus.isConnected())
        m_bus = bus;
}

AtspiRemote::~AtspiRemote()
{
    // Drops this object's handle first, then removes the connection from Qt's table by name.
    m_bus.reset();
    QDBusConnection::disconnectFromBus(m_connectionName);
}

QList<AtspiRemote::Element> AtspiRemote::children(const Element& element)
{
    QList<Element> out;
    QDBusMessage ask = QDBusMessage::createMethodCall(element.service, element.path, accessibleInterface,
                                                      QStringLiteral("GetChildren"));
    const QDBusMessage reply = m_bus->call(ask, QDBus::Block, callTimeoutMs);
    // A failed or timed-out call reads as no children, so a search goes on with the rest of the
    // tree.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return out;
    // The reply is an array of (service, path) pairs. The service is kept for each child because
    // it can differ from the parent's, as it does for the programs under the registry.
    const QDBusArgument argument = reply.arguments().first().value<QDBusArgument>();
    argument.beginArray();
    while (!argument.atEnd()) {
        QString service;
        QDBusObjectPath path;
        argument.beginStructure();
        argument >> service >> path;
        argument.endStructure();
        if (!service.isEmpty() && path.path() != QLatin1String("/org/a11y/atspi/null"))
            out.append({service, path.path()});
    }
    argument.endArray();
    return out;
}

QString AtspiRemote::name(const Element& element)
{
    QDBusMessage ask = QDBusMessage::createMethodCall(element.service, element.path,
                                                      QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    ask.setArguments({accessibleInterface, QStringLiteral("Name")});
    const QDBusMessage reply = m_bus->call(ask, QDBus::Block, callTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    // Properties.Get wraps its result in a variant, which has to be opened before the string can
    // be read.
    return qvariant_cast<QDBusVariant>(reply.arguments().first()).variant().toString();
}

// An element that gives no answer, for instance because it has just gone, counts as not showing.
bool AtspiRemote::showing(const Element& element)
{
    QDBusMessage ask = QDBusMessage::createMethodCall(element.service, element.path, accessibleInterface,
                                                      QStringLiteral("GetState"));
    const QDBusMessage reply = m_bus->call(ask, QDBus::Block, callTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return false;
    const auto words = qdbus_cast<QList<uint>>(reply.arguments().first().value<QDBusArgument>());
    // The states come as 32-bit words and bit 25 lies in the first: 0x02000000 shifted right by 25
    // gives 1, so the element is showing.
    return !words.isEmpty() && ((words.first() >> stateShowing) & 1);
}

QList<qint64> AtspiRemote::applications()
{
    QList<qint64> pids;
    if (!m_bus)
        return pids;
    for (const Element& app : children({registryService, rootPath})) {
        // The bus daemon is asked for the process id, as it knows which process owns each
        // connection.
        QDBusMessage ask = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetConnectionUnixProcessID"));
        ask.setArguments({app.service});
        const QDBusReply<uint> owner = m_bus->call(ask, QDBus::Block, callTimeoutMs);
        // A failed lookup adds 0 instead of being skipped, so position i here still belongs to
        // child i of the registry; application() relies on that.
        pids.append(owner.isValid() ? qint64(owner.value()) : 0);
    }
    return pids;
}

std::optional<AtspiRemote::Element> AtspiRemote::application(qint64 pid)
{
    const QList<Element> apps = children({registryService, rootPath});
    const QList<qint64> pids = applications();
    // The registry is read twice, and a program may come or go in between, so the shorter list
    // sets the bound.
    for (qsizetype i = 0; i < std::min(apps.size(), pids.size()); ++i) {
        if (pids[i] == pid)
            return Element{apps[i].service, rootPath};
    }
    return std::nullopt;
}

// Appends to `seen` without a null check, so callers must pass a list. An empty `wanted` matches
// nothing and therefore walks the whole showing tree.
std::optional<AtspiRemote::Element> AtspiRemote::find(qint64 pid, const QString& wanted, QStringList* seen)
{
    const std::optional<Element> app = application(pid);
    if (!app)
        return std::nullopt;
    std::deque<Element> queue{*app};
    int visited = 0;
    // Hidden elements count towards the limit too, since they are taken from the queue like the
    // others.
    while (!queue.empty() && visited++ < maxVisited) {
        const Element element = queue.front();
        queue.pop_front();
        // The program's root is neither tested for showing nor matched by name; it only leads to
        // its children.
        if (element.path != rootPath) {
            // Skips the whole subtree as well, because the children are queued only further down.
            if (!showing(element))
                continue;
            // Matching needs the full name or the name followed by a comma and a space: "Advanced"
            // finds "Advanced, 3 problems" but not "Advanced settings".
            const QString n = name(element);
            if (!n.isEmpty())
                seen->append(n);
            // A badge follows the name: "Advanced, 3 problems".
            if (!wanted.isEmpty() && (n == wanted || n.startsWith(wanted + QStringLiteral(", "))))
                return element;
        }
        for (const Element& child : children(element))
            queue.push_back(child);
    }
    return std::nullopt;
}

QStringList AtspiRemote::names(qint64 pid)
{
    QStringList seen;
    if (m_bus)
        (void)find(pid, QString(), &seen);
    return seen;
}

bool AtspiRemote::press(qint64 pid, const QString& wanted, int timeoutMs, QString* why)
{
    if (!m_bus) {
        if (why)
            *why = QStringLiteral("no accessibility bus");
        return false;
    }
    const QDeadlineTimer deadline(timeoutMs);
    QStringList seen;
    // Searches at least once, even with a timeout of 0. The deadline is checked between rounds, so
    // a slow search can run past it.
    do {
        // Starts afresh each round, so the failure text lists the names of the last search only.
        seen.clear();
        if (const std::optional<Element> element = find(pid, wanted, &seen)) {
            QDBusMessage act = QDBusMessage::createMethodCall(element->service, element->path,
                                                              QStringLiteral("org.a11y.atspi.Action"),
                                                              QStringLiteral("DoAction"));
            // Index 0 is the element's first action.
            act.setArguments({0});
            const QDBusReply<bool> done = m_bus->call(act, QDBus::Block, callTimeoutMs);
            // An element that refuses the action or does not answer is searched for again in the
            // next round.
            if (done.isValid() && done.value())
                return true;
        }
        QThread::msleep(200);
    } while (!deadline.hasExpired());
    if (why) {
        QStringList pids;
        // A 0 in this list is a program whose process id could not be read.
        for (const qint64 app : applications())
            pids.append(QString::number(app));
        *why = QStringLiteral("no \"%1\" to press in %2 among: %3 (programs on the bus: %4)")
                   .arg(wanted, QString::number(pid), seen.join(QStringLiteral(", ")), pids.join(u' '));
    }
    return false;
}

} // namespace pemzo::test
