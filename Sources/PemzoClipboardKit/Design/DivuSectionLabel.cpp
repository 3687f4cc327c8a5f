#include "PemzoClipboardKit/Design/DivuSectionLabel.h"

#include "PemzoClipboardKit/Design/DivuFont.h"

namespace pemzo {

DivuSectionLabel::DivuSectionLabel(const QString& text, QWidget* parent)
    : DivuText(text, DivuFont::system(11, QFont::DemiBold), DivuPalette::muted(), parent)
{
}

} // namespace pemzo
