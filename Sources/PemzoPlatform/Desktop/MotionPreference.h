#pragma once

#include <QDBusConnection>
#include <QDBusVariant>
#include <QObject>

namespace pemzo {

// The user's wish for less motion, as the desktop keeps it: GNOME's
// "enable-animations" read through the settings portal, and followed as it
// changes. Without a portal, or a desktop that states nothing, motion stays on.
class MotionPreference : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY(MotionPreference)
public:
    static inline const QString group = QStringLiteral("org.gnome.desktop.interface");
    static inline const QString key = QStringLiteral("enable-animations");

    // The one on the session bus.
    static MotionPreference& shared();
    // Reads and watches the portal on this bus.
    explicit MotionPreference(const QDBusConnection& bus, QObject* parent = nullptr);

    bool reduceMotion() const { return m_reduce; }

Q_SIGNALS:
    void changed();

private Q_SLOTS:
    void desktopSettingChanged(const QString& group, const QString& key, const QDBusVariant& value);

private:
    bool m_reduce = false;
};

} // namespace pemzo
