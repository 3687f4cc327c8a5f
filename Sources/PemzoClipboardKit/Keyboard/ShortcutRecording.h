#pragma once

#include <QObject>
#include <QString>

namespace pemzo {

// Raised while any shortcut field records. Key owners drop their hot keys and
// tap keys meanwhile, so the keys being recorded do not fire. It counts the
// fields recording, so one field stopping leaves it up while another records.
class ShortcutRecording final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY(ShortcutRecording)
public:
    static constexpr const char* changedName = "app.pemzo.mac.shortcutRecording";

    // The process-wide notifier; emits changed() whenever active() flips.
    static ShortcutRecording& instance();
    static bool active();

    static void raise();
    static void drop();

Q_SIGNALS:
    void changed();

private:
    ShortcutRecording() = default;
    int m_fields = 0;
};

} // namespace pemzo
