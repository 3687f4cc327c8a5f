#pragma once

#include "PemzoPlatform/Keys/KeySender.h"

#include <QByteArray>

typedef struct _XDisplay Display;

namespace pemzo {

// Synthetic strokes through the XTest extension, on a connection of its own.
class X11KeySender final : public KeySender {
public:
    explicit X11KeySender(const QByteArray& display = {});
    ~X11KeySender() override;

    bool isAvailable() override;
    bool press(quint16 macKeyCode, bool control, bool shift) override;

private:
    Display* m_display = nullptr;
    bool m_hasXTest = false;
};

} // namespace pemzo
