#include "PemzoClipboardKit/TranscriptionBatchView/BatchScrollArea.h"

#include "PemzoClipboardKit/Design/DivuBackground.h"
#include "PemzoClipboardKit/Design/DivuScrollBar.h"

#include <QScrollBar>
#include <QVBoxLayout>

namespace pemzo {

BatchScrollArea::BatchScrollArea(int spacing, QWidget* parent)
    : QScrollArea(parent)
    , m_column(new QWidget)
    , m_layout(new QVBoxLayout(m_column))
{
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    DivuScrollBar::quiet(verticalScrollBar());
    DivuBackground::showThrough(this);
    m_column->setAutoFillBackground(false);
    m_layout->setContentsMargins(16, 16, 16, 16);
    m_layout->setSpacing(spacing);
    m_layout->setAlignment(Qt::AlignTop);
    setWidget(m_column);
}

} // namespace pemzo
