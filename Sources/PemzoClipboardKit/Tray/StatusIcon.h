#pragma once

#include <QIcon>
#include <QString>
#include <QStringList>

#include <optional>

namespace pemzo {

// The tray icon: which glyph it shows and whether it is drawn dimmed.
struct StatusIcon {
    enum class Sync { connected, other, paused };

    QString symbol;
    bool dimmed = false;

    bool operator==(const StatusIcon&) const = default;

    inline static const QString dictatingSymbol = QStringLiteral("waveform");
    inline static const QString pausedSymbol = QStringLiteral("pause.circle");
    inline static const QString flashSymbol = QStringLiteral("doc.on.clipboard.fill");
    inline static const QString idleSymbol = QStringLiteral("doc.on.clipboard");
    inline static const QString accessibleName = QStringLiteral("Pemzo Clipboard");

    // Dimmed unless connected, flashing or dictating; it stays clickable.
    static StatusIcon of(bool dictating, Sync sync, bool flashing);

    // "Pemzo Clipboard", the status and the phone line, those present and not empty.
    static QString toolTip(const QString& status, const std::optional<QString>& phoneLine);

    // The tray glyphs, drawn here so they look the same on every desktop.
    static QIcon trayIcon(const StatusIcon& icon);
    // A menu item's symbol from the desktop's icon theme; null when it has none.
    static QIcon symbolIcon(const QString& name);
};

} // namespace pemzo
