#pragma once

#include <QDBusConnection>
#include <QList>
#include <QPair>
#include <QString>
#include <QtGlobal>

#include <optional>

namespace pemzo {

// Keeps the screen saver and idle sleep away while the user works without
// touching the keyboard, such as during a dictation.
class IdleInhibitor {
public:
    virtual ~IdleInhibitor() = default;
    // A cookie for uninhibit; none when no service answers.
    virtual std::optional<quint32> inhibit(const QString& app, const QString& reason) = 0;
    virtual void uninhibit(quint32 cookie) = 0;
};

// Over org.freedesktop.ScreenSaver on the session bus.
class DBusIdleInhibitor final : public IdleInhibitor {
public:
    static inline const QString service = QStringLiteral("org.freedesktop.ScreenSaver");
    static inline const QString path = QStringLiteral("/org/freedesktop/ScreenSaver");
    static inline const QString interface = QStringLiteral("org.freedesktop.ScreenSaver");
    // Short, so that a bus without the service never holds up a start.
    static constexpr int timeoutMillis = 500;

    explicit DBusIdleInhibitor(QDBusConnection bus = QDBusConnection::sessionBus());

    std::optional<quint32> inhibit(const QString& app, const QString& reason) override;
    void uninhibit(quint32 cookie) override;

private:
    QDBusConnection m_bus;
};

// Records the calls; gives cookies 1, 2, 3 … unless told there is no service.
class MemoryIdleInhibitor final : public IdleInhibitor {
public:
    std::optional<quint32> inhibit(const QString& app, const QString& reason) override;
    void uninhibit(quint32 cookie) override;

    bool available = true;
    QList<QPair<QString, QString>> inhibits;
    QList<quint32> uninhibits;
    // Cookies not yet given back.
    QList<quint32> held;

private:
    quint32 m_next = 1;
};

} // namespace pemzo
