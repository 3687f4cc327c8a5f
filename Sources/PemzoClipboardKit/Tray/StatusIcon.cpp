/*
 * Reduces the app's state to a symbol name and a dimmed flag, then turns that pair into a tray
 * icon. The name picks one of three vector drawings, laid out in a 22-unit square and painted at
 * two pixel sizes. The symbols of menu items take another path: they are looked up by name in the
 * desktop's icon theme.
 */
#include "PemzoClipboardKit/Tray/StatusIcon.h"

#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace pemzo {

namespace {

// Light strokes with a dark rim read on dark and light panels alike.
const QColor ink(245, 245, 245);
const QColor rim(30, 30, 30, 200);
constexpr double dimmedOpacity = 0.45;

// Strokes the path twice, the rim first and 1.6 units wider, so 0.8 of it shows on either side of
// the ink: a width of 1.6 gets a 3.2 rim. In the other order the rim would cover the ink.
void strokeBoth(QPainter& p, const QPainterPath& path, double width)
{
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(rim, width + 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(path);
    p.setPen(QPen(ink, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(path);
}

void drawClipboard(QPainter& p, bool filled)
{
    QPainterPath board;
    board.addRoundedRect(QRectF(5, 4.5, 12, 15), 2, 2);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(8, 2.5, 6, 3.5), 1, 1);
    // The filled board is solid ink, so the clip is filled with the rim colour to stand out on it,
    // and has to be drawn second.
    if (filled) {
        p.setPen(QPen(rim, 1.6));
        p.setBrush(ink);
        p.drawPath(board);
        p.setBrush(rim);
        p.drawPath(clip);
        return;
    }
    strokeBoth(p, board, 1.6);
    strokeBoth(p, clip, 1.4);
}

void drawPause(QPainter& p)
{
    QPainterPath path;
    path.addEllipse(QRectF(3, 3, 16, 16));
    path.moveTo(9, 7.5);
    path.lineTo(9, 14.5);
    path.moveTo(13, 7.5);
    path.lineTo(13, 14.5);
    strokeBoth(p, path, 1.6);
}

void drawWaveform(QPainter& p)
{
    QPainterPath path;
    const double heights[] = {4, 9, 14, 9, 4};
    for (int i = 0; i < 5; ++i) {
        // The bars stand at x 5, 8, 11, 14 and 17, centred on y 11; the middle one, 14 tall, runs
        // from y 4 to 18.
        const double x = 5 + i * 3;
        path.moveTo(x, 11 - heights[i] / 2);
        path.lineTo(x, 11 + heights[i] / 2);
    }
    strokeBoth(p, path, 1.8);
}

QPixmap glyph(const QString& symbol, bool dimmed, int scale)
{
    QPixmap pixmap(22 * scale, 22 * scale);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // The drawings keep their 22-unit coordinates at either size; scale 2 spreads them over 44
    // pixels.
    p.scale(scale, scale);
    if (dimmed)
        p.setOpacity(dimmedOpacity);
    // A symbol that is neither of the first two ends as the clipboard, filled just for the flash.
    if (symbol == StatusIcon::dictatingSymbol)
        drawWaveform(p);
    else if (symbol == StatusIcon::pausedSymbol)
        drawPause(p);
    else
        drawClipboard(p, symbol == StatusIcon::flashSymbol);
    return pixmap;
}

} // namespace

// Dictating wins over paused, and paused over a flash. Dimming is decided apart from the symbol:
// paused during a flash gives the pause glyph at full strength.
StatusIcon StatusIcon::of(bool dictating, Sync sync, bool flashing)
{
    StatusIcon icon;
    if (dictating)
        icon.symbol = dictatingSymbol;
    else if (sync == Sync::paused)
        icon.symbol = pausedSymbol;
    else if (flashing)
        icon.symbol = flashSymbol;
    else
        icon.symbol = idleSymbol;
    icon.dimmed = !(sync == Sync::connected || flashing || dictating);
    return icon;
}

QString StatusIcon::toolTip(const QString& status, const std::optional<QString>& phoneLine)
{
    QStringList lines{accessibleName};
    if (!status.isEmpty())
        lines.append(status);
    if (phoneLine && !phoneLine->isEmpty())
        lines.append(*phoneLine);
    return lines.join(QLatin1Char('\n'));
}

QIcon StatusIcon::trayIcon(const StatusIcon& icon)
{
    QIcon out;
    for (int scale : {1, 2})
        out.addPixmap(glyph(icon.symbol, icon.dimmed, scale));
    return out;
}

QIcon StatusIcon::symbolIcon(const QString& name)
{
    // The freedesktop names that mean the same as the symbols the menu uses.
    static const QHash<QString, QString> themeNames{
        {QStringLiteral("pin"), QStringLiteral("pin")},
        {QStringLiteral("mic"), QStringLiteral("audio-input-microphone")},
        {QStringLiteral("waveform.badge.magnifyingglass"), QStringLiteral("edit-find")},
        {QStringLiteral("photo"), QStringLiteral("image-x-generic")},
        {QStringLiteral("laptopcomputer"), QStringLiteral("computer-laptop")},
        {QStringLiteral("smartphone"), QStringLiteral("phone")},
        {QStringLiteral("iphone"), QStringLiteral("phone")},
    };
    const auto found = themeNames.constFind(name);
    if (name.isEmpty() || found == themeNames.constEnd())
        return {};
    return QIcon::fromTheme(*found);
}

} // namespace pemzo
