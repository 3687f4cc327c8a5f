#pragma once

#include "PemzoClipboardKit/Design/DivuPalette.h"

#include <QWidget>

#include <optional>

namespace pemzo {

class DivuStatusDot;
class DivuText;

// The tone of a status line; the views pick its colour.
enum class DivuTone { good, busy, bad, idle };

// What the status menu's header shows, copied from the UI state.
struct DivuMenuHeaderState {
    QString statusText;
    DivuTone tone = DivuTone::idle;
    bool linked = false;
    bool paused = false;
    std::optional<QString> phoneLine;

    bool operator==(const DivuMenuHeaderState&) const = default;
};

// The first item of the status menu: link state with a coloured dot, and
// a line on how sharing stands.
class DivuMenuHeader : public QWidget {
    Q_OBJECT
public:
    explicit DivuMenuHeader(const DivuMenuHeaderState& state = {}, QWidget* parent = nullptr);

    void setState(const DivuMenuHeaderState& state);
    const DivuMenuHeaderState& state() const { return m_state; }

    static const DivuColor& toneColor(DivuTone tone);
    static QString title(const DivuMenuHeaderState& state);
    // phone is the word the texts use for the companion phone.
    static QString subtitle(const DivuMenuHeaderState& state, const QString& phone);

    DivuStatusDot* dot() const { return m_dot; }
    DivuText* titleText() const { return m_title; }
    DivuText* subtitleText() const { return m_subtitle; }

private:
    DivuMenuHeaderState m_state;
    DivuStatusDot* m_dot;
    DivuText* m_title;
    DivuText* m_subtitle;
};

} // namespace pemzo
