#pragma once

#include "PemzoClipboardKit/Design/DivuPalette.h"

#include <QWidget>

class QAbstractScrollArea;
class QVBoxLayout;

namespace pemzo {

// Window background: a material under a veil of ink. Windows here cannot
// blur what lies behind them, so each material is drawn as a plain stand-in
// colour; off-screen pictures (DivuScheme::solidFor) draw plain ink instead.
class DivuBackground : public QWidget {
    Q_OBJECT
public:
    enum class Material { windowBackground, underWindowBackground, sidebar, menu, popover, hudWindow };

    explicit DivuBackground(Material material = Material::windowBackground, QWidget* parent = nullptr);

    Material material() const { return m_material; }
    void setMaterial(Material material);

    // The stand-in colour of a material in a scheme.
    static QColor materialColor(Material material, DivuScheme::Value scheme);
    // Opacity of the ink veil over the material.
    static double veilOpacity(DivuScheme::Value scheme);
    // What one point of the background shows.
    static QColor composed(Material material, DivuScheme::Value scheme, bool solid);
    // Lets the background behind a scroll area show through it.
    static void showThrough(QAbstractScrollArea* area);
    // Fills a view with the background and gives the column laid on it,
    // without margins.
    static QVBoxLayout* fill(QWidget* view, Material material = Material::windowBackground);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Material m_material;
};

} // namespace pemzo
