#include "PemzoClipboardKit/Design/DivuSettingsPage.h"

#include "PemzoClipboardKit/Design/DivuFont.h"
#include "PemzoClipboardKit/Design/DivuScrollBar.h"
#include "PemzoClipboardKit/Design/DivuText.h"

#include <QCoreApplication>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

namespace pemzo {

DivuSettingsPage::DivuSettingsPage(const QString& title, QWidget* parent)
    : QScrollArea(parent)
    , m_column(new QWidget)
    , m_layout(new QVBoxLayout(m_column))
{
    DivuScrollBar::quietArea(this);
    m_column->setAutoFillBackground(false);
    m_layout->setContentsMargins(24, 18, 24, 24);
    m_layout->setSpacing(24);
    m_title = new DivuText(title, DivuFont::system(20, QFont::DemiBold), DivuPalette::text(), m_column);
    m_title->setHeading(true);
    m_layout->addWidget(m_title);
    m_layout->addStretch(1);
    setWidget(m_column);
}

void DivuSettingsPage::addSection(QWidget* section)
{
    // Sections go before the closing stretch, which keeps them at the top.
    m_layout->insertWidget(m_layout->count() - 1, section);
}

QList<QWidget*> DivuSettingsPage::sections() const
{
    QList<QWidget*> list;
    for (int i = 0; i < m_layout->count(); ++i) {
        QWidget* w = m_layout->itemAt(i)->widget();
        if (w && w != m_title)
            list << w;
    }
    return list;
}

void DivuSettingsPage::setSections(const QList<QWidget*>& sections)
{
    for (QWidget* old : this->sections()) {
        m_layout->removeWidget(old);
        if (!sections.contains(old)) {
            old->hide();
            old->setParent(nullptr);
        }
    }
    // A section taken off earlier was hidden with it: it shows again here.
    for (QWidget* section : sections) {
        addSection(section);
        section->show();
    }
}

void DivuSettingsPage::scrollTo(QWidget* section)
{
    if (!section || !sections().contains(section))
        return;
    m_scrollTarget = section;
    applyScroll();
    QTimer::singleShot(0, this, [this] {
        applyScroll();
        m_scrollTarget.clear();
    });
}

void DivuSettingsPage::applyScroll()
{
    if (!m_scrollTarget)
        return;
    // The scroll range follows the column's layout, which a new page hasn't had yet.
    m_layout->activate();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    verticalScrollBar()->setValue(m_scrollTarget->y() - m_layout->contentsMargins().top());
}

} // namespace pemzo
