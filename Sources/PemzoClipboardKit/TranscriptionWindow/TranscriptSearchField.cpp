/*
 * Keeps a line edit and a TranscriptSearch in step, and lays out the glyph, count and step buttons
 * by hand inside the field. Typing, keys, buttons and shortcuts only change the search; its
 * signals then bring the result back through sync. That one method sets the count, the buttons'
 * state, the children's places and the text margins, so the typed text never runs under them.
 */
#include "PemzoClipboardKit/TranscriptionWindow/TranscriptSearchField.h"

#include "PemzoClipboardKit/Design/DivuControl.h"
#include "PemzoClipboardKit/Design/DivuFont.h"
#include "PemzoClipboardKit/Design/DivuPalette.h"
#include "PemzoClipboardKit/Design/DivuSymbol.h"
#include "PemzoClipboardKit/Design/DivuSymbolView.h"
#include "PemzoClipboardKit/Design/DivuText.h"
#include "PemzoClipboardKit/Transcription/TranscriptSearch.h"

#include <QKeyEvent>
#include <QPainter>
#include <QShortcut>

#include <functional>

namespace pemzo {

namespace {

constexpr int padding = 10;
constexpr int queryPadding = 4;
constexpr int spacing = 6;
constexpr qreal glyphSize = 11.5;
constexpr int stepSide = 22;

// A bare symbol that steps through the matches; it never takes the focus
// from the field.
class StepButton final : public DivuControl {
public:
    StepButton(const QString& symbol, const QString& help, std::function<void()> action, QWidget* parent)
        : DivuControl(parent)
        , m_symbol(symbol)
        , m_action(std::move(action))
    {
        // A fixed square, because the field's sync places the buttons by stepSide and doesn't ask
        // for their size.
        setFixedSize(stepSide, stepSide);
        setFocusPolicy(Qt::NoFocus);
        setToolTip(help);
        setAccessibleName(help);
    }

protected:
    void activate() override { m_action(); }

    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        // Disabled is tested first, so a disabled button stays at 0.4 even if it is pressed.
        p.setOpacity(isEnabled() ? (isPressed() ? 0.6 : 1.0) : 0.4);
        DivuSymbol::paint(&p, m_symbol, rect(), DivuPalette::muted().resolve(this), 10, QFont::Bold);
    }

private:
    QString m_symbol;
    std::function<void()> m_action;
};

} // namespace

TranscriptSearchField::TranscriptSearchField(TranscriptSearch& search, QWidget* parent)
    : DivuField(false, parent)
    , m_search(search)
{
    // width and height are the class's constants, which hide QWidget's width() and height(). The
    // field isn't visible yet, so the resize event comes later, when the children that sync
    // touches exist.
    setFixedSize(width, height);
    setFont(DivuFont::system(12.5));
    setPlaceholderText(placeholder);
    setAccessibleName(placeholder);
    // Set before textChanged is connected, so the starting query isn't sent back to the search.
    setText(m_search.query());

    m_glyph = new DivuSymbolView(QStringLiteral("magnifyingglass"), glyphSize, QFont::Medium, DivuPalette::muted(), this);
    m_count = new DivuText(QString(), DivuFont::system(11), DivuPalette::muted(), this);
    m_previous = new StepButton(QStringLiteral("chevron.up"), previousHelp, [this] { m_search.previous(); }, this);
    m_next = new StepButton(QStringLiteral("chevron.down"), nextHelp, [this] { m_search.next(); }, this);

    // The steps' keys and the find key work anywhere in the window while the field is shown.
    const auto windowKey = [this](const QKeySequence& keys, std::function<void()> action) {
        auto* shortcut = new QShortcut(keys, this);
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, std::move(action));
    };
    windowKey(QKeySequence(Qt::CTRL | Qt::Key_G), [this] { m_search.next(); });
    windowKey(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_G), [this] { m_search.previous(); });
    windowKey(QKeySequence(Qt::CTRL | Qt::Key_F), [this] { setFocus(Qt::ShortcutFocusReason); });

    connect(this, &QLineEdit::textChanged, this, [this](const QString& text) { m_search.setQuery(text); });
    // Typing comes back here through setQuery with the text already equal. Skipping setText then
    // keeps the cursor and the undo history, which setText would reset.
    connect(&m_search, &TranscriptSearch::queryChanged, this, [this] {
        if (text() != m_search.query())
            setText(m_search.query());
        sync();
    });
    connect(&m_search, &TranscriptSearch::matchesChanged, this, [this] { sync(); });
    connect(&m_search, &TranscriptSearch::currentChanged, this, [this] { sync(); });
    sync();
}

void TranscriptSearchField::keyPressEvent(QKeyEvent* event)
{
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (enter) {
        // Testing the Shift bit alone lets the keypad's Enter, which carries a modifier of its
        // own, step as well.
        if (event->modifiers() & Qt::ShiftModifier)
            m_search.previous();
        else
            m_search.next();
        event->accept();
        return;
    }
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        // The text isn't cleared here: the queryChanged handler copies the empty query into the
        // field.
        m_search.setQuery(QString());
        clearFocus();
        event->accept();
        return;
    }
    DivuField::keyPressEvent(event);
}

void TranscriptSearchField::resizeEvent(QResizeEvent* event)
{
    DivuField::resizeEvent(event);
    sync();
}

// Works from the right edge leftwards. With a query typed and a count 40 wide, next stands at 290
// - 4 - 22 = 264, previous at 242 and the count at 242 - 46 = 196, so the right text margin is 290
// - 196 + 6 = 100. With no query the right margin is just padding, 10.
void TranscriptSearchField::sync()
{
    const bool typed = !m_search.query().isEmpty();
    const bool found = !m_search.matches().isEmpty();
    m_count->setText(m_search.count());
    m_count->setColor(found ? DivuPalette::muted() : DivuPalette::hot());
    m_previous->setEnabled(found);
    m_next->setEnabled(found);
    m_count->setVisible(typed);
    m_previous->setVisible(typed);
    m_next->setVisible(typed);

    const int middle = height / 2;
    m_glyph->move(padding - 1, middle - m_glyph->height() / 2);
    int right = padding;
    if (typed) {
        right = queryPadding;
        int x = width - queryPadding - stepSide;
        m_next->move(x, middle - stepSide / 2);
        x -= stepSide;
        m_previous->move(x, middle - stepSide / 2);
        // Read after setText above, so the width fits the new count.
        const QSize countSize = m_count->sizeHint();
        x -= spacing + countSize.width();
        m_count->setGeometry(x, middle - countSize.height() / 2, countSize.width(), countSize.height());
        right = width - x + spacing;
    }
    // The left margin clears the glyph: 10 + 11 + 6 = 27, since int() cuts 11.5 to 11.
    setTextMargins(padding + int(glyphSize) + spacing, 0, right, 0);
}

} // namespace pemzo
