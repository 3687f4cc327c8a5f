/*
 * Shows the voice model in use and the known versions by rebuilding one body widget whenever the
 * content differs from what was last shown. The column keeps a fixed order of title, body and
 * stretch, and setContent() relies on it when it puts the new body in.
 */
#include "PemzoClipboardKit/InsightsView/ModelCard.h"

#include "PemzoClipboardKit/Design/DivuFont.h"
#include "PemzoClipboardKit/Design/DivuText.h"
#include "PemzoSyncCore/Edition.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace pemzo {

namespace {

DivuText* wrapping(const QString& text, const QFont& font, const DivuColor& color, QWidget* parent)
{
    auto* label = new DivuText(text, font, color, parent);
    label->setWrap(DivuText::Wrap::wrap);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return label;
}

} // namespace

ModelCard::ModelCard(QWidget* parent)
    : CardFrame(parent)
    , m_column(new QVBoxLayout(this))
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    m_column->setContentsMargins(12, 12, 12, 12);
    m_column->setSpacing(0);
    m_column->addWidget(new DivuText(QStringLiteral("Your voice model"), DivuFont::system(11.5, QFont::Medium),
                                     DivuPalette::muted(), this));
    m_column->addStretch(1);
    // Shows the note until the first real content arrives. The call isn't taken for a repeat,
    // because m_shown is still empty and so differs even from three empty values.
    setContent({}, {}, {});
}

QString ModelCard::note()
{
    return QStringLiteral("No version tuned to your voice on this computer yet: it comes from your ") +
           Edition::phone() + QStringLiteral("'s once you're linked.");
}

void ModelCard::setContent(const QString& currentModel, const QList<ModelSeen>& models, const QStringList& lines)
{
    auto shown = std::tuple(currentModel, models, lines);
    if (m_shown == shown)
        return;
    m_shown = std::move(shown);
    // Takes the old entries with it and leaves the column's layout, so the title is at index 0 and
    // the stretch at 1 again. On the first call the pointer is null and nothing happens.
    delete m_body;
    m_body = new QWidget(this);
    auto* body = new QVBoxLayout(m_body);
    body->setContentsMargins(0, 8, 0, 0);
    body->setSpacing(8);
    if (!currentModel.isEmpty())
        body->addWidget(wrapping(currentModel, DivuFont::system(12.5, QFont::Medium), DivuPalette::text(), m_body));
    if (models.isEmpty())
        body->addWidget(wrapping(note(), DivuFont::system(11.5), DivuPalette::muted(), m_body));
    // The last seen first.
    for (qsizetype i = models.size() - 1; i >= 0; --i) {
        auto* entry = new QWidget(m_body);
        auto* column = new QVBoxLayout(entry);
        column->setContentsMargins(0, 2, 0, 0);
        column->setSpacing(1);
        auto* row = new QHBoxLayout;
        row->setSpacing(6);
        row->addWidget(new DivuText(models[i].label, DivuFont::system(12, QFont::Medium), DivuPalette::text(), entry));
        if (models[i].gain)
            row->addWidget(new DivuText(*models[i].gain, DivuFont::system(11.5), DivuPalette::good(), entry));
        row->addStretch(1);
        column->addLayout(row);
        // value() gives an empty string past the end, so a list of lines shorter than the models
        // is allowed.
        column->addWidget(wrapping(lines.value(i), DivuFont::system(11), DivuPalette::muted(), entry));
        body->addWidget(entry);
    }
    // Between the title and the stretch, which keeps the body at the top of a taller card.
    m_column->insertWidget(1, m_body);
}

QStringList ModelCard::texts() const
{
    QStringList shown;
    // Children are found in the order they were made, so setContent() has to create the texts in
    // the order they are read.
    for (const DivuText* text : findChildren<DivuText*>())
        shown.append(text->text());
    return shown;
}

} // namespace pemzo
