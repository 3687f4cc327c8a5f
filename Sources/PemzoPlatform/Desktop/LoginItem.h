#pragma once

#include <QString>

namespace pemzo {

// Starting the program when the user logs in.
class LoginItem {
public:
    virtual ~LoginItem() = default;
    // False when the system refused; the caller shows its own note.
    [[nodiscard]] virtual bool setEnabled(bool enabled) = 0;
    virtual bool isEnabled() const = 0;
};

// An XDG autostart entry: $XDG_CONFIG_HOME/autostart/<id>.desktop, the suffix
// once also for an id that ends in it.
class AutostartLoginItem final : public LoginItem {
public:
    // configFolder empty: the user's config folder.
    AutostartLoginItem(QString id, QString appName, QString executable, QString configFolder = {});

    bool setEnabled(bool enabled) override;
    bool isEnabled() const override;
    QString entryPath() const;

private:
    QString m_id;
    QString m_appName;
    QString m_executable;
    QString m_configFolder;
};

// In memory, for tests; can refuse.
class MemoryLoginItem final : public LoginItem {
public:
    bool setEnabled(bool enabled) override
    {
        if (refuse)
            return false;
        enabled_ = enabled;
        return true;
    }
    bool isEnabled() const override { return enabled_; }

    bool refuse = false;
    bool enabled_ = false;
};

} // namespace pemzo
