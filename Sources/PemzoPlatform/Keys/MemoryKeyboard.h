#pragma once

#include "PemzoPlatform/Keys/Keyboard.h"

#include <QHash>

namespace pemzo {

// A keyboard for tests, printing a fixed US (ANSI) layout unless told otherwise.
class MemoryKeyboard final : public Keyboard {
public:
    MemoryKeyboard();

    QString keyText(quint16 macKeyCode) override { return m_texts.value(macKeyCode); }
    QSet<quint16> pressedKeys() override { return m_pressed; }

    void setKeyText(quint16 macKeyCode, const QString& text) { m_texts.insert(macKeyCode, text); }
    void clearLayout() { m_texts.clear(); }
    void setPressed(QSet<quint16> keys) { m_pressed = std::move(keys); }

private:
    QHash<quint16, QString> m_texts;
    QSet<quint16> m_pressed;
};

} // namespace pemzo
