#pragma once

#include "PemzoPlatform/Accessibility/Accessibility.h"

#include <QDBusConnection>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QVariant>

namespace pemzo {

// Accessibility over AT-SPI: the session bus names the accessibility bus
// (org.a11y.Bus), whose registry lists the applications and whose
// org.a11y.atspi.* interfaces read their elements. Toolkits count text
// offsets in characters (code points), Qt in UTF-16 units; offsets leave
// this class in UTF-16 units either way. Every call is bounded by a short
// time-out and any failure reads as absent.
class AtspiAccessibility final : public Accessibility {
public:
    // How long one call may block.
    static constexpr int callTimeoutMs = 250;
    // Bounds of the search for the focused element.
    static constexpr int maxVisited = 2000;
    static constexpr double searchSeconds = 0.5;
    // The bus launcher may be started by the first address request.
    static constexpr int addressTimeoutMs = 1500;
    static constexpr qint64 retryAfterMs = 10000;

    // The session bus of the environment unless another is given.
    explicit AtspiAccessibility(const QDBusConnection& session = QDBusConnection::sessionBus());
    ~AtspiAccessibility() override;

    bool isAvailable() override;
    std::optional<AccessibleElement> focusedElement(qint64 pid) override;
    std::optional<qint64> processOf(const AccessibleElement& element) override;
    std::optional<AccessibleRole> role(const AccessibleElement& element) override;
    std::optional<AccessibleSubrole> subrole(const AccessibleElement& element) override;
    bool isHidden(const AccessibleElement& element) override;
    bool isEditable(const AccessibleElement& element) override;
    std::optional<QString> placeholder(const AccessibleElement& element) override;
    std::optional<QString> description(const AccessibleElement& element) override;
    std::optional<QString> title(const AccessibleElement& element) override;
    std::optional<AccessibleElement> parent(const AccessibleElement& element) override;
    std::optional<AccessibleElement> window(const AccessibleElement& element) override;
    std::optional<TextRange> selectedRange(const AccessibleElement& element) override;
    std::optional<QString> selectedText(const AccessibleElement& element) override;
    std::optional<QString> text(const AccessibleElement& element, const TextRange& range) override;
    bool focus(const AccessibleElement& element) override;

    // UTF-16 units of the first codePoints characters of the text (all of it when shorter).
    static qint64 utf16Offset(const QString& text, qint64 codePoints);

private:
    bool connect();
    std::optional<QList<QVariant>> call(const AccessibleElement& element, const QString& interface,
                                        const QString& method, const QList<QVariant>& arguments = {});
    std::optional<QVariant> property(const AccessibleElement& element, const QString& interface,
                                     const QString& name);
    std::optional<quint64> states(const AccessibleElement& element);
    std::optional<uint> rawRole(const AccessibleElement& element);
    QList<AccessibleElement> children(const AccessibleElement& element);
    // Whether the element offers the Text interface.
    bool hasText(const AccessibleElement& element);
    // A focused element that isn't text itself: its focused descendant with a
    // text, when it has one; itself otherwise.
    AccessibleElement textBelow(const AccessibleElement& element, int budget);
    // The selection or caret in the application's own units.
    std::optional<QPair<qint64, qint64>> nativeSelection(const AccessibleElement& element);
    bool countsUtf16(const QString& service);
    std::optional<QString> nativeText(const AccessibleElement& element, qint64 start, qint64 end);

    QDBusConnection m_session;
    QString m_connectionName;
    std::optional<QDBusConnection> m_bus;
    QElapsedTimer m_lastAttempt;
    QHash<QString, qint64> m_pids;
    QHash<QString, bool> m_utf16;
};

} // namespace pemzo
