#pragma once

#include <QDBusVariant>
#include <QObject>

#include <optional>

namespace pemzo {

// The light or dark look of the program's windows: forced by the user's
// setting, or following the desktop's colour-scheme preference.
class Appearance : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY(Appearance)
public:
    enum class Scheme { light, dark };

    static Appearance& shared();

    // None follows the desktop.
    void setForced(std::optional<Scheme> scheme);
    std::optional<Scheme> forced() const { return m_forced; }
    Scheme effective() const;

    // The desktop's preference from the settings portal; none when the desktop
    // states none or there is no portal.
    static std::optional<Scheme> desktopScheme();

Q_SIGNALS:
    void changed();

private Q_SLOTS:
    void desktopSettingChanged(const QString& group, const QString& key, const QDBusVariant& value);

private:
    Appearance();

    std::optional<Scheme> m_forced;
    std::optional<Scheme> m_desktop;
};

} // namespace pemzo
