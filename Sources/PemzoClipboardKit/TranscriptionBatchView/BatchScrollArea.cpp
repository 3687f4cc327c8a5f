/*
 * Builds a scroll area around one top-aligned column, whose layout is exposed for adding widgets;
 * Qt needs that layout in place before setWidget(), which also takes ownership of the column.
 */
#include "PemzoClipboardKit/TranscriptionBatchView/BatchScrollArea.h"

#include "PemzoClipboardKit/Design/DivuScrollBar.h"

#include <QVBoxLayout>

namespace pemzo {

BatchScrollArea::BatchScrollArea(int spacing, QWidget* parent)
    : QScrollArea(parent)
    , m_column(new QWidget)
    , m_layout(new QVBoxLayout(m_column))
{
    DivuScrollBar::quietArea(this);
    m_column->setAutoFillBackground(false);
    m_layout->setContentsMargins(16, 16, 16, 16);
    m_layout->setSpacing(spacing);
    m_layout->setAlignment(Qt::AlignTop);
    setWidget(m_column);
}

} // namespace pemzo
