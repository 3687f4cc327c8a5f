/*
 * Shows the foot of a transcript and passes its commands to the job. Buttons, menu entries and
 * shortcuts call copy() or exportAs() and don't touch the labels themselves; the job's signals
 * lead back to sync(), which refreshes the size, the note and the export button's help. The size
 * and the note share the left end, so only one of them shows at a time.
 */
#include "PemzoClipboardKit/TranscriptionWindow/ExportBar.h"

#include "PemzoClipboardKit/Design/DivuButton.h"
#include "PemzoClipboardKit/Design/DivuFont.h"
#include "PemzoClipboardKit/Design/DivuPalette.h"
#include "PemzoClipboardKit/Design/DivuSymbol.h"
#include "PemzoClipboardKit/Design/DivuText.h"
#include "PemzoClipboardKit/Transcription/TranscriptionJob.h"
#include "PemzoClipboardKit/TranscriptionWindow/NoteLabelStyle.h"
#include "PemzoVoice/Transcript/TranscriptLayout.h"

#include <QHBoxLayout>
#include <QLocale>
#include <QMenu>
#include <QPainter>
#include <QShortcut>

namespace pemzo {

namespace {

constexpr int chevronSize = 8;
constexpr int chevronGap = 6;

// "Export" with a chevron after it; a click opens the formats.
class ExportButton final : public DivuButton {
public:
    ExportButton(QMenu* menu, QWidget* parent)
        : DivuButton(ExportBar::exportTitle, Kind::secondary, false, parent)
        , m_menu(menu)
    {
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }

protected:
    void activate() override
    {
        DivuButton::activate();
        // popup() returns at once, so the click doesn't wait for a choice. The point is the
        // button's lower left corner in screen coordinates.
        m_menu->popup(mapToGlobal(QPoint(0, height())));
    }

    // Has to count the same parts that paintContent() draws: a label 40 wide needs 40 + 6 + 8 =
    // 54.
    QSize contentSize() const override
    {
        const QFontMetrics fm(labelFont());
        return {fm.horizontalAdvance(text()) + chevronGap + chevronSize, fm.height()};
    }

    void paintContent(QPainter* p, const QRectF& content) override
    {
        const QFontMetrics fm(labelFont());
        const int textWidth = fm.horizontalAdvance(text());
        // Centres label, gap and chevron as one group: with 60 of width and a group of 54, drawing
        // starts 3 in from the left.
        const qreal left = content.left() + (content.width() - (textWidth + chevronGap + chevronSize)) / 2.0;
        p->setFont(labelFont());
        p->setPen(labelColor());
        p->drawText(QRectF(left, content.top(), textWidth + 1, content.height()), Qt::AlignVCenter | Qt::AlignLeft,
                    text());
        const QRectF chevron(left + textWidth + chevronGap, content.center().y() - chevronSize / 2.0, chevronSize,
                             chevronSize);
        DivuSymbol::paint(p, QStringLiteral("chevron.down"), chevron, DivuPalette::muted().resolve(this), chevronSize,
                          QFont::Bold);
    }

private:
    QMenu* m_menu;
};

} // namespace

// Both numbers are grouped by the locale, but the words around them are fixed English. Any
// paragraph count other than 1 takes the plural, so an empty transcript ends in "0 paragraphs".
QString ExportBar::size(const QList<TranscriptParagraph>& paragraphs)
{
    const QLocale locale;
    const qsizetype count = paragraphs.size();
    return locale.toString(TranscriptLayout::wordCount(paragraphs)) + QStringLiteral(" words \u00B7 ")
           + locale.toString(count) + QStringLiteral(" paragraph") + (count == 1 ? QString() : QStringLiteral("s"));
}

QString ExportBar::menuHelp(TranscriptExport::Format last)
{
    return QStringLiteral("Save as Markdown, plain text or subtitles (Ctrl+S saves as ") + last.name()
           + QStringLiteral(" again)");
}

QString ExportBar::itemTitle(TranscriptExport::Format format)
{
    return format.menuLabel() + QStringLiteral("\u2026");
}

ExportBar::ExportBar(TranscriptionJob& job, QWidget* parent)
    : QWidget(parent)
    , m_job(job)
    , m_menu(new QMenu(this))
{
    setFixedHeight(height);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(24, 0, 24, 0);
    row->setSpacing(8);
    // Qt 6.4 has no tabular-figures switch; the UI fonts' digits are of one width already.
    m_size = new DivuText(QString(), DivuFont::system(12), DivuPalette::muted(), this);
    row->addWidget(m_size, 0, Qt::AlignVCenter);
    row->addStretch(1);

    for (const TranscriptExport::Format format : TranscriptExport::Format::allCases()) {
        QAction* item = m_menu->addAction(itemTitle(format));
        // The format is captured by value, because the loop variable is gone by the time an entry
        // is chosen.
        connect(item, &QAction::triggered, this, [this, format] { m_job.exportAs(format); });
    }
    // The bar owns the menu as its parent; the button only keeps a pointer for opening it.
    m_export = new ExportButton(m_menu, this);
    row->addWidget(m_export, 0, Qt::AlignVCenter);
    m_copy = new DivuButton(copyTitle, DivuButton::Kind::primary, false, this);
    m_copy->setSymbol(QStringLiteral("doc.on.doc"));
    m_copy->setToolTip(copyHelp);
    m_copy->onClick = [this] { m_job.copy(); };
    row->addWidget(m_copy, 0, Qt::AlignVCenter);

    // Plain Ctrl+C stays with the text, which copies the selection.
    auto* copyKey = new QShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C), this);
    copyKey->setContext(Qt::WindowShortcut);
    connect(copyKey, &QShortcut::activated, this, [this] { m_job.copy(); });
    auto* saveKey = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_S), this);
    saveKey->setContext(Qt::WindowShortcut);
    // The last format is read when the key is pressed, so the shortcut follows later exports
    // without being connected again.
    connect(saveKey, &QShortcut::activated, this, [this] { m_job.exportAs(m_job.lastFormat()); });

    for (auto changed : {&TranscriptionJob::noteChanged, &TranscriptionJob::paragraphsChanged,
                         &TranscriptionJob::polishedChanged, &TranscriptionJob::showPolishedChanged,
                         &TranscriptionJob::lastFormatChanged})
        connect(&m_job, changed, this, &ExportBar::sync);
    sync();
}

void ExportBar::sync()
{
    m_size->setText(size(m_job.shown()));
    const std::optional<QString> note = m_job.note();
    // A note whose text has changed is replaced, not edited, while an unchanged one survives the
    // other signals. The pointer must be cleared after the delete, since the next test relies on
    // it to decide whether to build a new label.
    if (m_note && (!note || m_note->title()->text() != *note)) {
        delete m_note;
        m_note = nullptr;
    }
    if (note && !m_note) {
        m_note = new NoteLabelStyle(QStringLiteral("checkmark.circle.fill"), *note, DivuFont::system(12),
                                    DivuPalette::muted(), this);
        // Index 0 puts the note ahead of the size and the stretch. The cast holds because the
        // constructor installs a QHBoxLayout.
        static_cast<QHBoxLayout*>(layout())->insertWidget(0, m_note, 0, Qt::AlignVCenter);
    }
    // The size was updated above even if hidden, so it is current when the note goes away.
    m_size->setVisible(!note);
    m_export->setToolTip(menuHelp(m_job.lastFormat()));
}

} // namespace pemzo
