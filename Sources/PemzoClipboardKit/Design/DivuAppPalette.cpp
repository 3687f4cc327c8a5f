/*
 * Builds a QPalette from the design system's colours for one scheme and installs it on the
 * application, its tooltips and a list of widget classes. follow() is the way in: it connects
 * apply() to the shared scheme's change signal and then calls it directly, and apply() asks of()
 * for the palette of the current scheme. Translucent design colours are flattened onto the ground
 * they sit on, so the grounds are worked out in order: ink, then window, then field and button.
 */
#include "PemzoClipboardKit/Design/DivuAppPalette.h"

#include "PemzoClipboardKit/Design/DivuPalette.h"

#include <QApplication>
#include <QToolTip>

#include <mutex>

namespace pemzo::DivuAppPalette {

namespace {

// A translucent palette colour laid over an opaque one.
QColor over(const QColor& top, const QColor& base)
{
    // The top's alpha weighs each channel: white at alpha 0.1 over black gives 0.1 in each. The
    // base's own alpha is ignored and the result is opaque, so pass an opaque base.
    const double a = top.alphaF();
    return QColor::fromRgbF(float(top.redF() * a + base.redF() * (1 - a)),
                            float(top.greenF() * a + base.greenF() * (1 - a)),
                            float(top.blueF() * a + base.blueF() * (1 - a)));
}

// The classes a desktop theme may have given palettes of their own, which a
// palette for the whole application doesn't reach.
const char* const themedClasses[] = {"QMenu",     "QMenuBar",          "QTextEdit",   "QTextControl", "QLineEdit",
                                     "QComboBox", "QAbstractItemView", "QHeaderView", "QTabBar",      "QPushButton",
                                     "QToolButton", "QCheckBox",       "QRadioButton", "QGroupBox",   "QLabel",
                                     "QMessageBoxLabel"};

void apply()
{
    // Widget palettes need a QApplication. With no application object, or one of another kind, the
    // call does nothing, and a later scheme change or follow() tries again.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return;
    const QPalette palette = of(DivuScheme::shared().current());
    QApplication::setPalette(palette);
    for (const char* name : themedClasses)
        QApplication::setPalette(palette, name);
    // The tooltip colours go into the plain window roles as well, so a tip drawn from either pair
    // of roles looks the same.
    QPalette tip = palette;
    tip.setColor(QPalette::Window, palette.color(QPalette::ToolTipBase));
    tip.setColor(QPalette::WindowText, palette.color(QPalette::ToolTipText));
    QToolTip::setPalette(tip);
}

} // namespace

// Only computes and installs nothing; colours are resolved for the scheme passed in, which need
// not be the current one.
QPalette of(DivuScheme::Value scheme)
{
    const auto c = [scheme](const DivuColor& color) { return color.resolve(scheme); };
    const bool dark = scheme == DivuScheme::Value::dark;
    const QColor ink = c(DivuPalette::ink());
    // Menus and dialogs sit a step above the window ground, fields a step more.
    const QColor window = dark ? over(c(DivuPalette::raised()), ink) : ink;
    const QColor base = dark ? over(c(DivuPalette::control()), window) : QColor(Qt::white);
    const QColor button = over(c(DivuPalette::control()), window);
    const QColor text = c(DivuPalette::text());

    // Qt derives a full palette from these two colours. The loop overwrites the roles it names,
    // and the others keep Qt's derived values.
    QPalette palette(button, window);
    // Active and Inactive get the same colours, so widgets don't change when their window loses
    // the focus.
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        const bool off = group == QPalette::Disabled;
        const QColor fore = off ? c(DivuPalette::faint()) : text;
        palette.setColor(group, QPalette::Window, window);
        palette.setColor(group, QPalette::WindowText, fore);
        palette.setColor(group, QPalette::Base, base);
        palette.setColor(group, QPalette::AlternateBase, over(c(DivuPalette::surface()), base));
        palette.setColor(group, QPalette::Text, fore);
        palette.setColor(group, QPalette::Button, button);
        palette.setColor(group, QPalette::ButtonText, fore);
        palette.setColor(group, QPalette::BrightText, c(DivuPalette::hot()));
        palette.setColor(group, QPalette::PlaceholderText, c(DivuPalette::faint()));
        palette.setColor(group, QPalette::ToolTipBase, base);
        palette.setColor(group, QPalette::ToolTipText, text);
        palette.setColor(group, QPalette::Highlight,
                         off ? over(c(DivuPalette::selection()), window) : c(DivuPalette::amber()));
        palette.setColor(group, QPalette::HighlightedText, off ? fore : QColor(0x1f, 0x1f, 0x1f));
        palette.setColor(group, QPalette::Link, c(DivuPalette::amberInk()));
        palette.setColor(group, QPalette::LinkVisited, c(DivuPalette::amberInk()));
        // The frames' shades, from the hairline over the ground.
        const QColor edge = over(c(DivuPalette::controlEdge()), window);
        palette.setColor(group, QPalette::Mid, edge);
        // In the dark scheme this shade goes lighter than the edge, not darker, to stand out from
        // a dark ground: a brightness of 60 becomes 78, while in the light scheme 200 becomes
        // about 154.
        palette.setColor(group, QPalette::Dark, dark ? edge.lighter(130) : edge.darker(130));
        palette.setColor(group, QPalette::Shadow, dark ? QColor(Qt::black) : edge.darker(200));
        palette.setColor(group, QPalette::Light, dark ? button.lighter(140) : QColor(Qt::white));
        palette.setColor(group, QPalette::Midlight, dark ? button.lighter(120) : button.darker(105));
    }
    return palette;
}

void follow()
{
    // Repeated calls must not stack up connections, so it is made once, while the palette is
    // applied on every call. The connection has no context object, so apply() runs in the thread
    // that emits the signal.
    static std::once_flag once;
    std::call_once(once, [] { QObject::connect(&DivuScheme::shared(), &DivuScheme::changed, apply); });
    apply();
}

} // namespace pemzo::DivuAppPalette
