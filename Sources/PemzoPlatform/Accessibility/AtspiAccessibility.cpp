/*
 * Answers questions about other applications' elements by blocking D-Bus calls to the
 * accessibility bus. Element reads pass through call(), which makes sure of the connection first
 * and turns failures into none; property(), states(), rawRole() and children() decode its replies,
 * and the public methods build on those. The connection, the process ids and each application's
 * way of counting text are kept between calls, the latter two by service name. Text offsets arrive
 * in the application's own unit and are converted to UTF-16 unless its toolkit is Qt.
 */
#include "PemzoPlatform/Accessibility/AtspiAccessibility.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QUuid>

#include <deque>

Q_LOGGING_CATEGORY(lcAtspi, "app.pemzo.mac.accessibility")

namespace pemzo {

namespace {

const QString accessibleInterface = QStringLiteral("org.a11y.atspi.Accessible");
const QString textInterface = QStringLiteral("org.a11y.atspi.Text");
const QString componentInterface = QStringLiteral("org.a11y.atspi.Component");
const QString applicationInterface = QStringLiteral("org.a11y.atspi.Application");
const QString rootPath = QStringLiteral("/org/a11y/atspi/accessible/root");
const QString registryService = QStringLiteral("org.a11y.atspi.Registry");

// AtspiRole values.
constexpr uint roleComboBox = 11;
constexpr uint rolePasswordText = 40;
constexpr uint roleTerminal = 60;
constexpr uint roleText = 61;
constexpr uint roleApplication = 75;
constexpr uint roleEntry = 79;
constexpr uint roleDocumentWeb = 95;

// AtspiStateType bits.
constexpr int stateEditable = 7;
constexpr int stateFocused = 12;
constexpr int stateMultiLine = 17;
constexpr int stateShowing = 25;

// Shifts the wanted bit down to position 0: for stateMultiLine the set moves 17 places and its
// lowest bit is the answer. The bit must lie in 0 to 63.
bool has(quint64 states, int bit)
{
    return (states >> bit) & 1;
}

// Decodes one service-and-path pair, the form in which AT-SPI hands out elements. Its null path
// means no element and becomes none, as does an empty part. The pair is read to its end even then,
// which lets children() go on with the next entry.
std::optional<AccessibleElement> reference(const QDBusArgument& argument)
{
    QString service;
    QDBusObjectPath path;
    argument.beginStructure();
    argument >> service >> path;
    argument.endStructure();
    if (service.isEmpty() || path.path().isEmpty() || path.path() == QLatin1String("/org/a11y/atspi/null"))
        return std::nullopt;
    return AccessibleElement{service, path.path()};
}

// An empty string counts as no answer, so title() and description() never give an empty text. The
// exact type test keeps toString() from turning a number into text.
std::optional<QString> nonEmpty(const std::optional<QVariant>& value)
{
    if (!value || value->metaType() != QMetaType::fromType<QString>())
        return std::nullopt;
    const QString text = value->toString();
    return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}

std::optional<qint64> integer(const QVariant& value)
{
    bool ok = false;
    const qint64 n = value.toLongLong(&ok);
    return ok ? std::optional<qint64>(n) : std::nullopt;
}

} // namespace

// The random part gives each instance its own connection name, because Qt keeps connections by
// name and would hand a second instance the first one's.
AtspiAccessibility::AtspiAccessibility(const QDBusConnection& session)
    : m_session(session),
      m_connectionName(QStringLiteral("pemzo-a11y-") + QUuid::createUuid().toString(QUuid::WithoutBraces))
{
}

AtspiAccessibility::~AtspiAccessibility()
{
    if (m_bus)
        QDBusConnection::disconnectFromBus(m_connectionName);
}

// Walks the text by code points, counting 2 for a surrogate pair and 1 for anything else, a lone
// surrogate included. In a text of a, an emoji outside the BMP and b, two code points are 1 + 2 =
// 3 units. A count past the end stops at the text's length.
qint64 AtspiAccessibility::utf16Offset(const QString& text, qint64 codePoints)
{
    qint64 units = 0;
    for (qint64 seen = 0; seen < codePoints && units < text.size(); ++seen)
        units += (text.at(units).isHighSurrogate() && units + 1 < text.size() && text.at(units + 1).isLowSurrogate())
            ? 2
            : 1;
    return units;
}

bool AtspiAccessibility::connect()
{
    if (m_bus)
        return m_bus->isConnected();
    // A bus that was missing may come up later, when the user turns accessibility on.
    if ((m_lastAttempt.isValid() && m_lastAttempt.elapsed() < retryAfterMs) || !m_session.isConnected())
        return false;
    // Started before the call, so a failed try also holds off the next one; otherwise each read
    // could block for up to addressTimeoutMs again while the bus is missing.
    m_lastAttempt.start();
    QDBusMessage ask = QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                                      QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress"));
    // The bus launcher may be started on this first call.
    const QDBusReply<QString> address = m_session.call(ask, QDBus::Block, addressTimeoutMs);
    if (!address.isValid() || address.value().isEmpty()) {
        qCInfo(lcAtspi) << "no accessibility bus:" << address.error().name();
        return false;
    }
    QDBusConnection bus = QDBusConnection::connectToBus(address.value(), m_connectionName);
    if (!bus.isConnected()) {
        qCInfo(lcAtspi) << "accessibility bus refused the connection";
        // Frees the name; connectToBus would otherwise return this dead connection on the next
        // try.
        QDBusConnection::disconnectFromBus(m_connectionName);
        return false;
    }
    m_bus = bus;
    return true;
}

bool AtspiAccessibility::isAvailable()
{
    return connect();
}

// Sends one method call and waits up to callTimeoutMs, a price that a walk over many elements pays
// per call. An error or a time-out gives none; a reply without arguments gives an empty list,
// which is why callers test isEmpty() before first().
std::optional<QList<QVariant>> AtspiAccessibility::call(const AccessibleElement& element, const QString& interface,
                                                        const QString& method, const QList<QVariant>& arguments)
{
    if (!connect())
        return std::nullopt;
    QDBusMessage message = QDBusMessage::createMethodCall(element.service, element.path, interface, method);
    message.setArguments(arguments);
    const QDBusMessage reply = m_bus->call(message, QDBus::Block, callTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage)
        return std::nullopt;
    return reply.arguments();
}

std::optional<QVariant> AtspiAccessibility::property(const AccessibleElement& element, const QString& interface,
                                                     const QString& name)
{
    const auto reply = call(element, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
                            {interface, name});
    if (!reply || reply->isEmpty())
        return std::nullopt;
    return qvariant_cast<QDBusVariant>(reply->first()).variant();
}

std::optional<quint64> AtspiAccessibility::states(const AccessibleElement& element)
{
    const auto reply = call(element, accessibleInterface, QStringLiteral("GetState"));
    if (!reply || reply->isEmpty() || !reply->first().canConvert<QDBusArgument>())
        return std::nullopt;
    // The states come as 32-bit words, lowest first: stateShowing, 25, is in word 0, while bit 40
    // would be bit 8 of word 1. Widening to quint64 before the shift matters, since shifting a
    // 32-bit value by 32 is undefined.
    const auto words = qdbus_cast<QList<uint>>(reply->first().value<QDBusArgument>());
    quint64 bits = 0;
    for (int i = 0; i < std::min<qsizetype>(words.size(), 2); ++i)
        bits |= quint64(words[i]) << (32 * i);
    return bits;
}

std::optional<uint> AtspiAccessibility::rawRole(const AccessibleElement& element)
{
    const auto reply = call(element, accessibleInterface, QStringLiteral("GetRole"));
    if (!reply || reply->isEmpty() || reply->first().metaType() != QMetaType::fromType<uint>())
        return std::nullopt;
    return reply->first().toUInt();
}

// Gives an empty list both for no children and for a failed call, so the searches treat an
// unreadable element as a leaf. Null references in the array are skipped.
QList<AccessibleElement> AtspiAccessibility::children(const AccessibleElement& element)
{
    QList<AccessibleElement> out;
    const auto reply = call(element, accessibleInterface, QStringLiteral("GetChildren"));
    if (!reply || reply->isEmpty() || !reply->first().canConvert<QDBusArgument>())
        return out;
    const QDBusArgument argument = reply->first().value<QDBusArgument>();
    if (argument.currentType() != QDBusArgument::ArrayType)
        return out;
    argument.beginArray();
    while (!argument.atEnd())
        if (const auto child = reference(argument))
            out.append(*child);
    argument.endArray();
    return out;
}

// Finds the application by comparing the process ids of the registry's children, then searches
// that application's tree. The result may lie below the element marked focused, as textBelow looks
// for the part that holds text.
std::optional<AccessibleElement> AtspiAccessibility::focusedElement(qint64 pid)
{
    if (!connect() || pid <= 0)
        return std::nullopt;
    std::optional<QString> service;
    for (const AccessibleElement& app : children({registryService, rootPath})) {
        // A failed lookup gives none, which never equals pid, so such an application is passed
        // over.
        if (processOf(app) == pid) {
            service = app.service;
            break;
        }
    }
    if (!service)
        return std::nullopt;
    // Breadth first, bounded in count and time. GTK leaves "showing" off on
    // the scrolled window around a text view and on the view itself, so what
    // isn't marked showing is looked into too; a focused element marked
    // showing is taken at once, one that isn't only when no other is found.
    QElapsedTimer elapsed;
    elapsed.start();
    std::deque<AccessibleElement> queue{{*service, rootPath}};
    std::optional<AccessibleElement> unmarked;
    int visited = 0;
    while (!queue.empty() && visited < maxVisited && elapsed.elapsed() < qint64(searchSeconds * 1000)) {
        const AccessibleElement element = queue.front();
        queue.pop_front();
        ++visited;
        // The root is expanded without a look at its own states, so the application itself is
        // never taken as the focused element.
        const bool isRoot = element.path == rootPath;
        if (!isRoot) {
            const auto bits = states(element);
            if (!bits)
                continue;
            if (has(*bits, stateFocused)) {
                if (has(*bits, stateShowing))
                    return textBelow(element, maxVisited - visited);
                // Only the first unmarked hit is kept, and breadth first means no later one is
                // nearer the root. The search still goes on below it.
                if (!unmarked)
                    unmarked = element;
            }
        }
        for (const AccessibleElement& child : children(element))
            queue.push_back(child);
    }
    if (unmarked)
        return textBelow(*unmarked, maxVisited - visited);
    return std::nullopt;
}

bool AtspiAccessibility::hasText(const AccessibleElement& element)
{
    const auto reply = call(element, accessibleInterface, QStringLiteral("GetInterfaces"));
    if (!reply || reply->isEmpty())
        return false;
    const QVariant names = reply->first();
    const QStringList list = names.canConvert<QDBusArgument>() ? qdbus_cast<QStringList>(names.value<QDBusArgument>())
                                                               : names.toStringList();
    return list.contains(textInterface);
}

// Looks under a focused element without a text interface for a focused descendant with one, and
// falls back to the element itself. budget is what focusedElement has left: after 30 visits it is
// maxVisited - 30. The clock starts anew here, so this search adds its own searchSeconds to the
// first one's time.
AccessibleElement AtspiAccessibility::textBelow(const AccessibleElement& element, int budget)
{
    if (hasText(element))
        return element;
    QElapsedTimer elapsed;
    elapsed.start();
    std::deque<AccessibleElement> queue;
    for (const AccessibleElement& child : children(element))
        queue.push_back(child);
    int visited = 0;
    while (!queue.empty() && visited < budget && elapsed.elapsed() < qint64(searchSeconds * 1000)) {
        const AccessibleElement below = queue.front();
        queue.pop_front();
        ++visited;
        const auto bits = states(below);
        if (!bits)
            continue;
        if (has(*bits, stateFocused) && hasText(below))
            return below;
        for (const AccessibleElement& child : children(below))
            queue.push_back(child);
    }
    return element;
}

std::optional<qint64> AtspiAccessibility::processOf(const AccessibleElement& element)
{
    // Known services are answered before connect(), without bus traffic, which spares
    // focusedElement a blocking call per application. Failures aren't stored and are asked again.
    if (const auto known = m_pids.constFind(element.service); known != m_pids.constEnd())
        return *known;
    if (!connect())
        return std::nullopt;
    // The bus daemon knows the process behind each connection. It must be the accessibility bus's
    // own daemon, since the service name belongs to that bus.
    QDBusMessage ask = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                                      QStringLiteral("/org/freedesktop/DBus"),
                                                      QStringLiteral("org.freedesktop.DBus"),
                                                      QStringLiteral("GetConnectionUnixProcessID"));
    ask.setArguments({element.service});
    const QDBusReply<uint> reply = m_bus->call(ask, QDBus::Block, callTimeoutMs);
    if (!reply.isValid())
        return std::nullopt;
    m_pids.insert(element.service, qint64(reply.value()));
    return qint64(reply.value());
}

std::optional<AccessibleRole> AtspiAccessibility::role(const AccessibleElement& element)
{
    const auto raw = rawRole(element);
    if (!raw)
        return std::nullopt;
    switch (*raw) {
    case rolePasswordText: return AccessibleRole::passwordField;
    case roleEntry: return AccessibleRole::textField;
    case roleComboBox: return AccessibleRole::comboBox;
    case roleDocumentWeb: return AccessibleRole::webArea;
    case roleTerminal: return AccessibleRole::terminal;
    case roleApplication: return AccessibleRole::application;
    case roleText: {
        // AT-SPI uses this one role for single-line and multi-line texts, so the state decides; if
        // it can't be read, the element counts as a textField.
        const auto bits = states(element);
        return bits && has(*bits, stateMultiLine) ? AccessibleRole::textArea : AccessibleRole::textField;
    }
    default: return AccessibleRole::other;
    }
}

std::optional<AccessibleSubrole> AtspiAccessibility::subrole(const AccessibleElement&)
{
    // AT-SPI's roles have no search field: an entry is an entry.
    return std::nullopt;
}

bool AtspiAccessibility::isHidden(const AccessibleElement& element)
{
    // What holds the keyboard focus is where the user types, whatever GTK
    // says of its showing.
    const auto bits = states(element);
    // Unreadable states count as hidden, so a failed call leads to reading less, not more.
    return !bits || (!has(*bits, stateShowing) && !has(*bits, stateFocused));
}

bool AtspiAccessibility::isEditable(const AccessibleElement& element)
{
    const auto bits = states(element);
    return bits && has(*bits, stateEditable);
}

std::optional<QString> AtspiAccessibility::placeholder(const AccessibleElement& element)
{
    const auto reply = call(element, accessibleInterface, QStringLiteral("GetAttributes"));
    if (!reply || reply->isEmpty() || !reply->first().canConvert<QDBusArgument>())
        return std::nullopt;
    // value() gives an empty string for a missing key, so an absent and an empty placeholder both
    // become none.
    const auto attributes = qdbus_cast<QMap<QString, QString>>(reply->first().value<QDBusArgument>());
    const QString text = attributes.value(QStringLiteral("placeholder-text"));
    return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}

std::optional<QString> AtspiAccessibility::description(const AccessibleElement& element)
{
    return nonEmpty(property(element, accessibleInterface, QStringLiteral("Description")));
}

std::optional<QString> AtspiAccessibility::title(const AccessibleElement& element)
{
    return nonEmpty(property(element, accessibleInterface, QStringLiteral("Name")));
}

std::optional<AccessibleElement> AtspiAccessibility::parent(const AccessibleElement& element)
{
    const auto value = property(element, accessibleInterface, QStringLiteral("Parent"));
    if (!value || !value->canConvert<QDBusArgument>())
        return std::nullopt;
    const auto found = reference(value->value<QDBusArgument>());
    // The application's parent is the desktop on the registry, no part of the app.
    if (found && found->service != element.service)
        return std::nullopt;
    return found;
}

std::optional<AccessibleElement> AtspiAccessibility::window(const AccessibleElement& element)
{
    // The window is the ancestor just below the application.
    AccessibleElement current = element;
    // Climbs until up is the application and returns the step before: for a button in a panel in a
    // window, current is the window when up becomes the root. An element directly under the
    // application returns itself. The bound of 32 steps ends the climb if parents form a loop.
    for (int depth = 0; depth < 32; ++depth) {
        const auto up = parent(current);
        if (!up)
            return std::nullopt;
        if (up->path == rootPath || rawRole(*up) == roleApplication)
            return current;
        current = *up;
    }
    return std::nullopt;
}

bool AtspiAccessibility::countsUtf16(const QString& service)
{
    if (const auto known = m_utf16.constFind(service); known != m_utf16.constEnd())
        return *known;
    // The toolkit name sits on the application's root, so one question per service covers all its
    // elements.
    const auto toolkit = property({service, rootPath}, applicationInterface, QStringLiteral("ToolkitName"));
    const bool qt = toolkit && toolkit->toString().compare(QLatin1String("Qt"), Qt::CaseInsensitive) == 0;
    m_utf16.insert(service, qt);
    return qt;
}

// Gives start and end in the application's own unit, unconverted. Only the first selection is read
// when there are several. Without one the caret stands in as start equal to end, which
// selectedText() takes to mean nothing is selected.
std::optional<QPair<qint64, qint64>> AtspiAccessibility::nativeSelection(const AccessibleElement& element)
{
    const auto count = call(element, textInterface, QStringLiteral("GetNSelections"));
    if (!count || count->isEmpty())
        return std::nullopt;
    if (count->first().toInt() > 0) {
        const auto range = call(element, textInterface, QStringLiteral("GetSelection"), {0});
        if (!range || range->size() < 2)
            return std::nullopt;
        const auto start = integer(range->at(0));
        const auto end = integer(range->at(1));
        if (!start || !end)
            return std::nullopt;
        // The ends may come in reverse order; 9 and 4 become 4 and 9, so later lengths can't be
        // negative.
        return qMakePair(std::min(*start, *end), std::max(*start, *end));
    }
    const auto caret = property(element, textInterface, QStringLiteral("CaretOffset"));
    if (!caret)
        return std::nullopt;
    const auto at = integer(*caret);
    if (!at || *at < 0)
        return std::nullopt;
    return qMakePair(*at, *at);
}

std::optional<QString> AtspiAccessibility::nativeText(const AccessibleElement& element, qint64 start, qint64 end)
{
    // GetText takes two 32-bit integers and D-Bus distinguishes integer widths, so the casts to
    // int are needed.
    const auto reply = call(element, textInterface, QStringLiteral("GetText"), {int(start), int(end)});
    if (!reply || reply->isEmpty() || reply->first().metaType() != QMetaType::fromType<QString>())
        return std::nullopt;
    return reply->first().toString();
}

std::optional<TextRange> AtspiAccessibility::selectedRange(const AccessibleElement& element)
{
    const auto native = nativeSelection(element);
    if (!native)
        return std::nullopt;
    if (countsUtf16(element.service))
        return TextRange{native->first, native->second - native->first};
    // Converting needs the text before the offsets, so everything up to the selection's end is
    // fetched. With a, an emoji and b, and only b selected, the native pair is 2 and 3; the prefix
    // turns it into 3 and 4, so the range is location 3, length 1.
    const auto prefix = nativeText(element, 0, native->second);
    if (!prefix)
        return std::nullopt;
    const qint64 start = utf16Offset(*prefix, native->first);
    const qint64 end = utf16Offset(*prefix, native->second);
    return TextRange{start, end - start};
}

std::optional<QString> AtspiAccessibility::selectedText(const AccessibleElement& element)
{
    const auto native = nativeSelection(element);
    if (!native || native->first == native->second)
        return std::nullopt;
    // The offsets go back to the application they came from, so they need no conversion.
    return nativeText(element, native->first, native->second);
}

std::optional<QString> AtspiAccessibility::text(const AccessibleElement& element, const TextRange& range)
{
    if (range.location < 0 || range.length < 0)
        return std::nullopt;
    if (countsUtf16(element.service))
        return nativeText(element, range.location, range.location + range.length);
    // A UTF-16 offset is never below the character offset, so this prefix covers the range.
    const auto prefix = nativeText(element, 0, range.location + range.length);
    // A prefix shorter than the range's end means the range reaches past the text, and cutting
    // would give less than asked. For location 3, length 1 in a, an emoji, b, c and d, four
    // characters are fetched, which are 5 units, and mid(3, 1) is b.
    if (!prefix || prefix->size() < range.location + range.length)
        return std::nullopt;
    return prefix->mid(range.location, range.length);
}

bool AtspiAccessibility::focus(const AccessibleElement& element)
{
    const auto reply = call(element, componentInterface, QStringLiteral("GrabFocus"));
    // A failed call and an empty reply both count as not taken.
    return reply && !reply->isEmpty() && reply->first().toBool();
}

} // namespace pemzo
