/*
 * Paints a window ground in two flat layers, an opaque material grey and a veil of ink over it, or
 * in ink alone when a solid picture is asked for. composed() works out by arithmetic the colour
 * that paintEvent() reaches by painting, so a change to one must be made in the other. The static
 * helpers lay the ground under a view and clear scroll areas that sit on it.
 */
#include "PemzoClipboardKit/Design/DivuBackground.h"

#include "PemzoClipboardKit/Design/DivuControl.h"

#include <QAbstractScrollArea>
#include <QPainter>
#include <QVBoxLayout>

namespace pemzo {

DivuBackground::DivuBackground(Material material, QWidget* parent)
    : QWidget(parent)
    , m_material(material)
{
    DivuControl::installAccessibility();
    connect(&DivuScheme::shared(), &DivuScheme::changed, this, qOverload<>(&QWidget::update));
}

// Both roles are cleared because either may be the one that fills the area. Children without a
// palette of their own inherit the two clear roles.
void DivuBackground::showThrough(QAbstractScrollArea* area)
{
    QPalette clear = area->palette();
    clear.setColor(QPalette::Window, Qt::transparent);
    clear.setColor(QPalette::Base, Qt::transparent);
    area->setPalette(clear);
    area->setAutoFillBackground(false);
    area->viewport()->setAutoFillBackground(false);
}

void DivuBackground::setMaterial(Material material)
{
    if (m_material == material)
        return;
    m_material = material;
    update();
}

QColor DivuBackground::materialColor(Material material, DivuScheme::Value scheme)
{
    // Opaque greys near what each material shows over a neutral desktop;
    // menus and popovers sit a little lighter than the window.
    const bool dark = scheme == DivuScheme::Value::dark;
    switch (material) {
    case Material::menu:
    case Material::popover:
        return dark ? QColor(0x2A, 0x2B, 0x2E) : QColor(0xF2, 0xF2, 0xF3);
    case Material::hudWindow:
        return dark ? QColor(0x1E, 0x1F, 0x22) : QColor(0xE4, 0xE4, 0xE6);
    case Material::sidebar:
    case Material::underWindowBackground:
    case Material::windowBackground:
        break;
    }
    // Sidebar and both window materials share this grey.
    return dark ? QColor(0x23, 0x24, 0x27) : QColor(0xE8, 0xE8, 0xEA);
}

// The material counts for 20 percent in the dark scheme and 45 percent in the light one.
double DivuBackground::veilOpacity(DivuScheme::Value scheme)
{
    return scheme == DivuScheme::Value::dark ? 0.8 : 0.55;
}

QColor DivuBackground::composed(Material material, DivuScheme::Value scheme, bool solid)
{
    const QColor ink = DivuPalette::ink().resolve(scheme);
    if (solid)
        return ink;
    const QColor m = materialColor(material, scheme);
    const double a = veilOpacity(scheme);
    // In the dark scheme a material channel of 35 adds 35 × 0.2 = 7 to four fifths of the ink's
    // channel.
    return QColor::fromRgbF(float(ink.redF() * a + m.redF() * (1 - a)), float(ink.greenF() * a + m.greenF() * (1 - a)),
                            float(ink.blueF() * a + m.blueF() * (1 - a)));
}

void DivuBackground::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const DivuScheme::Value scheme = DivuScheme::of(this);
    const QColor ink = DivuPalette::ink().resolve(scheme);
    if (DivuScheme::solidFor(this)) {
        p.fillRect(rect(), ink);
        return;
    }
    p.fillRect(rect(), materialColor(m_material, scheme));
    p.fillRect(rect(), DivuPalette::withOpacity(ink, veilOpacity(scheme)));
}

// The view must have no layout yet, since Qt refuses a second one. Widgets added to the returned
// column become children of the background, not of the view itself.
QVBoxLayout* DivuBackground::fill(QWidget* view, Material material)
{
    auto* outer = new QVBoxLayout(view);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* background = new DivuBackground(material, view);
    outer->addWidget(background);
    auto* column = new QVBoxLayout(background);
    column->setContentsMargins(0, 0, 0, 0);
    return column;
}

} // namespace pemzo
