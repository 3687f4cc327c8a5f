#include "PemzoClipboardKit/Design/DivuScrollBar.h"

#include "PemzoClipboardKit/Design/DivuBackground.h"

#include <QScrollArea>
#include <QScrollBar>

namespace pemzo {

void DivuScrollBar::quiet(QScrollBar* bar)
{
    bar->setStyleSheet(QStringLiteral(
        "QScrollBar:vertical { background: transparent; width: 9px; margin: 2px 2px 2px 0; }"
        "QScrollBar::handle:vertical { background: rgba(128, 128, 128, 115); border-radius: 3px; min-height: 24px; }"
        "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
        "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }"));
}

void DivuScrollBar::quietArea(QScrollArea* area)
{
    area->setFrameShape(QFrame::NoFrame);
    area->setWidgetResizable(true);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    quiet(area->verticalScrollBar());
    DivuBackground::showThrough(area);
}

} // namespace pemzo
