#pragma once

#include <QString>
#include <QWidget>

namespace pemzo {

class DivuText;
struct DivuColor;

// Why a reader window shows no transcript: a symbol in a disc, a title, a
// message, and an optional button under them, centred in the space.
class StatePanel final : public QWidget {
public:
    // The accessory may be null; the panel takes it.
    StatePanel(const QString& symbol, const DivuColor& tint, const QString& title, const QString& message,
               QWidget* accessory, QWidget* parent = nullptr);

    QString symbol() const { return m_symbol; }
    DivuText* titleText() const { return m_title; }
    DivuText* messageText() const { return m_message; }
    QWidget* accessory() const { return m_accessory; }

private:
    QString m_symbol;
    DivuText* m_title;
    DivuText* m_message;
    QWidget* m_accessory;
};

} // namespace pemzo
