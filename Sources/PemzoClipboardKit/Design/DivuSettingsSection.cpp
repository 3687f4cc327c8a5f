#include "PemzoClipboardKit/Design/DivuSettingsSection.h"

#include "PemzoClipboardKit/Design/DivuControl.h"
#include "PemzoClipboardKit/Design/DivuFont.h"
#include "PemzoClipboardKit/Design/DivuInfoButton.h"
#include "PemzoClipboardKit/Design/DivuSettingsCard.h"
#include "PemzoClipboardKit/Design/DivuText.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace pemzo {

DivuSettingsSection::DivuSettingsSection(const std::optional<QString>& title, const std::optional<QString>& info,
                                         const std::optional<QString>& note, const DivuColor& noteColor,
                                         QWidget* accessory, QWidget* parent)
    : QWidget(parent)
    , m_accessory(accessory)
{
    if (title)
        setAccessibleName(*title);
    DivuControl::installAccessibility();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);

    // An "i" alone makes no header: it needs a title or an accessory beside it.
    if (title || accessory) {
        m_header = new QWidget(this);
        m_header->setMinimumHeight(18);
        auto* row = new QHBoxLayout(m_header);
        row->setContentsMargins(14, 0, 2, 0);
        row->setSpacing(0);
        auto* lead = new QHBoxLayout;
        lead->setSpacing(5);
        if (title) {
            m_title = new DivuText(*title, DivuFont::system(12, QFont::DemiBold), DivuPalette::muted(), m_header);
            m_title->setHeading(true);
            lead->addWidget(m_title, 0, Qt::AlignVCenter);
        }
        if (info) {
            m_info = new DivuInfoButton(*info, title.value_or(QString()), m_header);
            lead->addWidget(m_info, 0, Qt::AlignVCenter);
        }
        row->addLayout(lead);
        // At least 8 between the title and the accessory.
        row->addSpacerItem(new QSpacerItem(8, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
        if (accessory) {
            accessory->setParent(m_header);
            row->addWidget(accessory, 0, Qt::AlignVCenter);
        }
        column->addWidget(m_header);
    }

    m_card = new DivuSettingsCard(this);
    column->addWidget(m_card);

    if (note) {
        auto* holder = new QWidget(this);
        auto* inset = new QHBoxLayout(holder);
        inset->setContentsMargins(14, 0, 14, 0);
        m_note = new DivuText(*note, DivuFont::system(11.5), noteColor, holder);
        m_note->setWrap(DivuText::Wrap::wrap);
        m_note->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        inset->addWidget(m_note);
        column->addWidget(holder);
    }
}

void DivuSettingsSection::addRow(QWidget* row) { m_card->addRow(row); }

} // namespace pemzo
