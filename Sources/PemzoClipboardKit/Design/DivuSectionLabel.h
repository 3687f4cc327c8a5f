#pragma once

#include "PemzoClipboardKit/Design/DivuText.h"

namespace pemzo {

// A small muted caption over a group, letters as given.
class DivuSectionLabel : public DivuText {
    Q_OBJECT
public:
    explicit DivuSectionLabel(const QString& text, QWidget* parent = nullptr);
};

} // namespace pemzo
