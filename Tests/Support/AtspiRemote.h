#pragma once

#include <QDBusConnection>
#include <QString>
#include <QStringList>

#include <optional>

namespace pemzo::test {

// Works another program's controls over its accessibility bus, as a screen
// reader's user does: finds a showing element by its name and runs its
// first action (a button's press). The bus is named by its address, so the
// program may keep its keyring on a session bus of its own; Qt programs
// find it through AT_SPI_BUS_ADDRESS.
class AtspiRemote {
    Q_DISABLE_COPY(AtspiRemote)
public:
    explicit AtspiRemote(const QString& busAddress);
    ~AtspiRemote();

    bool isConnected() const { return m_bus.has_value(); }
    // Presses the first showing element named `name` (or `name`, then a
    // comma and a badge's words) in the process's
    // windows, waiting up to timeoutMs for one to appear; false with the
    // reason (and the names seen) in `why`.
    bool press(qint64 pid, const QString& name, int timeoutMs = 20000, QString* why = nullptr);
    // The names of the showing elements of the process, in the order found.
    QStringList names(qint64 pid);
    // The processes of the programs the bus's registry lists.
    QList<qint64> applications();

private:
    struct Element {
        QString service;
        QString path;
    };
    std::optional<Element> application(qint64 pid);
    // The first showing element named `wanted` (none when empty), noting every name seen.
    std::optional<Element> find(qint64 pid, const QString& wanted, QStringList* seen);
    QList<Element> children(const Element& element);
    QString name(const Element& element);
    bool showing(const Element& element);

    QString m_connectionName;
    std::optional<QDBusConnection> m_bus;
};

} // namespace pemzo::test
