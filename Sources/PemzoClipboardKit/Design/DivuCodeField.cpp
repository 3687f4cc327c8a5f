#include "PemzoClipboardKit/Design/DivuCodeField.h"

#include "PemzoClipboardKit/Design/DivuFont.h"
#include "PemzoClipboardKit/Design/DivuShapes.h"

#include <QAbstractTextDocumentLayout>
#include <QEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextLayout>
#include <QVBoxLayout>

#include <algorithm>

namespace pemzo {

namespace {
constexpr qreal radius = 8;
constexpr int padding = 10;
} // namespace

DivuCodeField::DivuCodeField(const QString& prompt, Look look, QWidget* parent)
    : QWidget(parent)
    , m_editor(new QPlainTextEdit)
    , m_look(look)
{
    auto* layout = new QVBoxLayout(this);
    // The editor keeps a margin of its own inside the document.
    layout->setContentsMargins(padding - 4, padding - 4, padding - 4, padding - 4);
    layout->addWidget(m_editor);
    m_editor->setFrameShape(QFrame::NoFrame);
    m_editor->viewport()->setAutoFillBackground(false);
    m_editor->setFont(DivuFont::system(12, QFont::Normal, DivuFont::Design::monospaced));
    m_editor->setPlaceholderText(prompt);
    m_editor->setWordWrapMode(QTextOption::WrapAnywhere);
    // A code longer than three lines scrolls with the cursor, without a bar.
    m_editor->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_editor->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_editor->setTabChangesFocus(true);
    m_editor->installEventFilter(this);
    connect(m_editor, &QPlainTextEdit::textChanged, this, [this] { Q_EMIT textEdited(text()); });
    applyScheme();
    connect(&DivuScheme::shared(), &DivuScheme::changed, this, [this] { applyScheme(); });
    connect(m_editor->document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
            [this] { fitLines(); });
    setFixedHeight(sizeHint().height());
}

void DivuCodeField::setLines(int fewest, int most)
{
    m_fewest = fewest;
    m_most = most;
    fitLines();
}

int DivuCodeField::lines() const
{
    // The plain-text layout lays blocks out lazily and keeps a block at one
    // line until then: asking for a block's rectangle lays it out at the
    // width the editor has now.
    QAbstractTextDocumentLayout* layout = m_editor->document()->documentLayout();
    int wrapped = 0;
    for (QTextBlock block = m_editor->document()->firstBlock(); block.isValid(); block = block.next()) {
        layout->blockBoundingRect(block);
        wrapped += std::max(block.layout()->lineCount(), 1);
    }
    return std::clamp(wrapped, m_fewest, m_most);
}

void DivuCodeField::fitLines()
{
    const int height = sizeHint().height();
    if (height != this->height() || height != minimumHeight())
        setFixedHeight(height);
}

QString DivuCodeField::text() const { return m_editor->toPlainText(); }

void DivuCodeField::setText(const QString& text)
{
    if (text == this->text())
        return;
    const QSignalBlocker quiet(m_editor);
    m_editor->setPlainText(text);
    m_editor->moveCursor(QTextCursor::End);
}

QString DivuCodeField::prompt() const { return m_editor->placeholderText(); }

void DivuCodeField::setError(bool error)
{
    if (error == m_error)
        return;
    m_error = error;
    update();
}

QColor DivuCodeField::fillColor() const
{
    return (m_look == Look::plain ? DivuPalette::surface() : DivuPalette::control()).resolve(this);
}

QColor DivuCodeField::outlineColor() const
{
    if (m_look == Look::field) {
        if (m_editor->hasFocus())
            return DivuPalette::withOpacity(DivuPalette::amber().resolve(this), 0.7);
        return DivuPalette::controlEdge().resolve(this);
    }
    if (m_error)
        return DivuPalette::withOpacity(DivuPalette::hot().resolve(this), 0.7);
    return DivuPalette::hairline().resolve(this);
}

QSize DivuCodeField::sizeHint() const
{
    const int line = QFontMetrics(m_editor->font()).lineSpacing();
    return {240, lines() * line + 2 * padding + 2};
}

bool DivuCodeField::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_editor) {
        if (event->type() == QEvent::KeyPress) {
            const auto* key = static_cast<QKeyEvent*>(event);
            if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
                Q_EMIT submitted();
                return true;
            }
        } else if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut) {
            update();
        } else if (event->type() == QEvent::Resize) {
            // A new width wraps the code anew, which the layout tells no one:
            // counted once the editor has taken its width.
            QMetaObject::invokeMethod(this, [this] { fitLines(); }, Qt::QueuedConnection);
        }
    }
    return QWidget::eventFilter(watched, event);
}

void DivuCodeField::applyScheme()
{
    QPalette pal = m_editor->palette();
    pal.setColor(QPalette::Text, DivuPalette::text().resolve(this));
    pal.setColor(QPalette::PlaceholderText, DivuPalette::faint().resolve(this));
    pal.setColor(QPalette::Base, Qt::transparent);
    m_editor->setPalette(pal);
    update();
}

void DivuCodeField::paintEvent(QPaintEvent*)
{
    // The scheme may come from an ancestor set after construction (pictures).
    if (m_editor->palette().color(QPalette::Text) != DivuPalette::text().resolve(this))
        applyScheme();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = rect();
    p.fillPath(DivuShapes::rounded(r, radius), fillColor());
    p.fillPath(DivuShapes::roundedRing(r, radius, 1), outlineColor());
}

} // namespace pemzo
