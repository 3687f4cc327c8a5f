/*
 * Builds the link window's two pages once, the entry page and the linked page, and shows one of
 * them depending on whether the form is done. Clicks, keys and typing go to the form or to the
 * state's actions, and those handlers leave the widgets' contents alone. Changes come back as
 * signals that end in sync(), which reads the form and the state again and rewrites the parts that
 * vary. Both pages must exist before the first sync(), because it uses their widgets without null
 * checks.
 */
#include "PemzoClipboardKit/Link/LinkView.h"

#include "PemzoClipboardKit/Controller/AppState.h"
#include "PemzoClipboardKit/Design/DivuBackground.h"
#include "PemzoClipboardKit/Design/DivuButton.h"
#include "PemzoClipboardKit/Design/DivuCodeField.h"
#include "PemzoClipboardKit/Design/DivuFont.h"
#include "PemzoClipboardKit/Design/DivuShapes.h"
#include "PemzoClipboardKit/Design/DivuStatusDot.h"
#include "PemzoClipboardKit/Design/DivuSymbolView.h"
#include "PemzoClipboardKit/Design/DivuText.h"
#include "PemzoClipboardKit/HistoryWindow/HistoryViewRules.h"
#include "PemzoClipboardKit/Link/LinkForm.h"
#include "PemzoClipboardKit/Link/LinkPieces.h"
#include "PemzoSyncCore/Edition.h"

#include <QHBoxLayout>
#include <QKeySequence>
#include <QLocale>
#include <QPainter>
#include <QShortcut>
#include <QVBoxLayout>

namespace pemzo {

namespace {

// These three stand in the order of m_statusLines: error, found, replaces. sync() uses one index
// for both, so a new status must take the same place in each.
const QString errorSymbol = QStringLiteral("exclamationmark.triangle.fill");
const QString foundSymbol = QStringLiteral("checkmark.circle.fill");
const QString replacesSymbol = QStringLiteral("info.circle");

// The rounded card of the steps and the tips.
class LinkCard final : public QWidget {
public:
    // The colours are resolved while painting, so a change of scheme needs no more than a repaint.
    // The card is the connection's context, which ends the connection with the card.
    explicit LinkCard(int spacing)
    {
        m_rows = new QVBoxLayout(this);
        m_rows->setContentsMargins(18, 18, 18, 18);
        m_rows->setSpacing(spacing);
        connect(&DivuScheme::shared(), &DivuScheme::changed, this, qOverload<>(&QWidget::update));
    }
    void add(QWidget* row) { m_rows->addWidget(row); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF r = rect();
        p.fillPath(DivuShapes::rounded(r, 12), DivuPalette::surface().resolve(this));
        // The ring goes on after the fill, which would otherwise cover it.
        p.fillPath(DivuShapes::roundedRing(r, 12, 1), DivuPalette::hairline().resolve(this));
    }

private:
    QVBoxLayout* m_rows;
};

// The mark, the title and the subtitle, 10 apart.
QWidget* header(const QString& title, const QString& subtitle, DivuText** titleText)
{
    // The box starts without a parent and gets one when the caller adds it to a layout. The
    // heading is handed back through titleText, which is written unconditionally and so must not
    // be null.
    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(36, 38, 36, 0);
    column->setSpacing(10);
    column->addWidget(new AppMark(64), 0, Qt::AlignHCenter);
    auto* heading = new DivuText(title, DivuFont::system(21, QFont::DemiBold), DivuPalette::text());
    heading->setHeading(true);
    heading->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    column->addWidget(heading);
    auto* under = new DivuText(subtitle, DivuFont::system(13), DivuPalette::muted());
    under->setWrap(DivuText::Wrap::wrap);
    under->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    column->addWidget(under);
    *titleText = heading;
    return box;
}

// One symbol with a wrapping label beside it. The symbol is aligned to the top so that it stays
// level with the first line when the text wraps, and the label's object name is what textOf()
// searches for.
QWidget* symbolLine(const QString& symbol, const QString& text, qreal size, const DivuColor& color)
{
    auto* line = new QWidget;
    auto* row = new QHBoxLayout(line);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    row->addWidget(new DivuSymbolView(symbol, size, QFont::Normal, color), 0, Qt::AlignTop);
    auto* label = new DivuText(text, DivuFont::system(size), color);
    label->setWrap(DivuText::Wrap::wrap);
    label->setObjectName(QStringLiteral("text"));
    row->addWidget(label, 1);
    return line;
}

// Works on widgets made by symbolLine(). For others findChild() gives null, and the callers use
// the result unchecked.
DivuText* textOf(QWidget* line) { return line->findChild<DivuText*>(QStringLiteral("text")); }

// Only the bottom margin is set here: header() brings its own top and side margins, and the rows
// below get theirs from sides(). With a spacing of 0, each vertical gap is an explicit
// addSpacing() or a row's own margin.
QVBoxLayout* paddedColumn(QWidget* owner)
{
    auto* column = new QVBoxLayout(owner);
    column->setContentsMargins(0, 0, 0, 26);
    column->setSpacing(0);
    return column;
}

// The layout has no parent yet, so the caller must pass it to addLayout(), which takes ownership.
QHBoxLayout* sides(int inset)
{
    auto* row = new QHBoxLayout;
    row->setContentsMargins(inset, 0, inset, 0);
    row->setSpacing(0);
    return row;
}

} // namespace

// With the hot key off there is no key to name, so the cap points to the menu instead. Both
// makeLinked() and sync() use this, which keeps the first cap the same before and after an update.
QString LinkView::hotKeyCap(HotKeyChoice choice)
{
    return choice == HotKeyChoice::off ? QStringLiteral("Menu") : HotKeyChoices::label(choice);
}

// The count is written in the default locale's style: 1234 reads "1,234" in US English.
QString LinkView::replacesMessage(qint64 clipCount)
{
    return QStringLiteral("A different code: this computer's history (") + QLocale().toString(clipCount)
        + QStringLiteral(" clips) starts again.");
}

// The view keeps references to the state and the form, so both must outlive it.
LinkView::LinkView(AppState& state, LinkForm& form, QWidget* parent)
    : QWidget(parent)
    , m_state(state)
    , m_form(form)
{
    setFixedSize(size);
    auto* stack = DivuBackground::fill(this);
    m_entry = makeEntry();
    m_linked = makeLinked();
    stack->addWidget(m_entry);
    stack->addWidget(m_linked);

    // Return links or closes; Escape cancels while Cancel is offered.
    auto* enter = new QShortcut(QKeySequence(Qt::Key_Return), this);
    connect(enter, &QShortcut::activated, this, [this] { confirm(); });
    // Qt tells the main Return key from the keypad's Enter, so each needs its own shortcut.
    auto* keypad = new QShortcut(QKeySequence(Qt::Key_Enter), this);
    connect(keypad, &QShortcut::activated, this, [this] { confirm(); });
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    // sync() shows Cancel only when the state is already linked, so Escape does nothing during a
    // first link, nor on the linked page.
    connect(escape, &QShortcut::activated, this, [this] {
        if (!showsLinked() && m_cancel->isVisible())
            m_cancel->click();
    });

    connect(&form, &LinkForm::changed, this, [this] { sync(); });
    // With the view as context, a queued call still waiting when the view is destroyed is dropped.
    // Several changes in one turn queue several calls, which is harmless because sync() only
    // copies current values.
    connect(&state, &AppState::objectWillChange, this, [this] {
        // After the change has landed.
        QMetaObject::invokeMethod(this, [this] { sync(); }, Qt::QueuedConnection);
    });
    // Until this call both pages are unhidden, and the status lines and the hot key column hold no
    // real state.
    sync();
}

// The wording is fixed when the page is built. Only the field, the status lines and the two bottom
// buttons change later, in sync().
QWidget* LinkView::makeEntry()
{
    const QString phone = Edition::phone();
    auto* entry = new QWidget;
    QVBoxLayout* column = paddedColumn(entry);
    column->addWidget(header(QStringLiteral("Share one clipboard with your ") + phone,
                             QStringLiteral("Copy on your computer, paste on your phone, and back.\nEncrypted end to "
                                            "end, on your own server."),
                             &m_entryTitle));
    column->addSpacing(24);

    auto* card = new LinkCard(12);
    const QStringList texts{
        QStringLiteral("On your ") + phone
            + QStringLiteral(", open **Pemzo \u203A More \u203A Universal clipboard** and tap **Copy link code**."),
        QStringLiteral("Get it to this computer (send it to yourself) and copy it here."),
        QStringLiteral("Paste it below. It starts with **pemzo1:**"),
    };
    // The list index counts from 0 and the badges from 1, so the three texts become steps 1, 2 and
    // 3.
    for (int i = 0; i < texts.size(); ++i) {
        auto* step = new Step(i + 1, texts[i]);
        m_steps << step;
        card->add(step);
    }
    QHBoxLayout* cardRow = sides(32);
    cardRow->addWidget(card);
    column->addLayout(cardRow);
    column->addSpacing(18);

    QHBoxLayout* codeRow = sides(32);
    codeRow->setSpacing(8);
    m_field = new DivuCodeField(QStringLiteral("pemzo1:\u2026"), DivuCodeField::Look::plain);
    m_field->setAccessibleName(QStringLiteral("Link code"));
    // A code with a real server's address wraps onto four or five lines: all show.
    m_field->setLines(3, wholeCodeLines);
    // The form owns the code. The field passes edits on, and sync() writes the form's code back
    // when the form reports a change.
    connect(m_field, &DivuCodeField::textEdited, this, [this](const QString& text) { m_form.setCode(text); });
    // Submitting from the field takes the same path as the Return shortcut, so a disabled Link
    // button blocks both.
    connect(m_field, &DivuCodeField::submitted, this, [this] { confirm(); });
    codeRow->addWidget(m_field, 1);
    m_paste = DivuButton::quiet(QStringLiteral("Paste"), DivuPalette::text());
    // The field isn't written here: sync() copies the form's code into it.
    m_paste->onClick = [this] { m_form.pasteFromClipboard(); };
    codeRow->addWidget(m_paste, 0, Qt::AlignTop);
    column->addLayout(codeRow);
    column->addSpacing(8);

    QHBoxLayout* statusRow = sides(32);
    auto* statusColumn = new QVBoxLayout;
    statusColumn->setSpacing(0);
    // The order is the one sync() indexes by. The first and third lines start empty because their
    // text depends on the error or the clip count; the second has a fixed text and is merely shown
    // or hidden.
    m_statusLines = {symbolLine(errorSymbol, QString(), 12, DivuPalette::hot()),
                     symbolLine(foundSymbol, LinkForm::foundMessage, 12, DivuPalette::good()),
                     symbolLine(replacesSymbol, QString(), 12, DivuPalette::muted())};
    for (QWidget* line : std::as_const(m_statusLines))
        statusColumn->addWidget(line);
    statusRow->addLayout(statusColumn);
    column->addLayout(statusRow);
    // The stretch takes up the spare height, which keeps the bottom row at the lower edge as
    // status lines come and go.
    column->addStretch(1);

    QHBoxLayout* bottom = sides(32);
    bottom->addWidget(symbolLine(QStringLiteral("lock.fill"), lockNote, 11, DivuPalette::faint()), 1,
                      Qt::AlignVCenter);
    bottom->addSpacing(16);
    m_cancel = new DivuButton(QStringLiteral("Cancel"));
    m_cancel->onClick = m_state.forwarding(&AppState::Actions::closeLink);
    bottom->addWidget(m_cancel, 0, Qt::AlignVCenter);
    bottom->addSpacing(8);
    m_link = DivuButton::primary(QStringLiteral("Link"));
    // Goes through link(), which refuses a blank code before the form is asked to submit.
    m_link->onClick = [this] { link(); };
    bottom->addWidget(m_link, 0, Qt::AlignVCenter);
    column->addLayout(bottom);
    return entry;
}

// The dot, the status text, the first tip's keys and the permission row are brought up to date by
// sync(); the rest stays as built here.
QWidget* LinkView::makeLinked()
{
    const QString phone = Edition::phone();
    auto* linked = new QWidget;
    QVBoxLayout* column = paddedColumn(linked);
    // header() needs somewhere to store the heading. It isn't kept, because title() returns the
    // same fixed words for this page, so the two literals must be changed together.
    DivuText* title = nullptr;
    column->addWidget(header(QStringLiteral("You're linked"),
                             QStringLiteral("Copy on either device. It's on the other one a second later."), &title));
    column->addSpacing(14);

    auto* statusRow = new QHBoxLayout;
    statusRow->setSpacing(8);
    statusRow->addStretch(1);
    m_dot = new DivuStatusDot(DivuPalette::faint(), 7);
    statusRow->addWidget(m_dot, 0, Qt::AlignVCenter);
    m_linkedStatus = new DivuText(QString(), DivuFont::system(12), DivuPalette::muted());
    statusRow->addWidget(m_linkedStatus, 0, Qt::AlignVCenter);
    statusRow->addStretch(1);
    column->addLayout(statusRow);
    column->addSpacing(22);

    auto* card = new LinkCard(14);
    // The hot key tip must stay first, since sync() rewrites the keys of m_tips[0].
    m_tips = {
        new Tip(hotKeyCap(m_state.hotKey()),
                QStringLiteral("Open your clipboard history from any app: search it, pin clips, see where they came "
                               "from.")),
        new Tip(QStringLiteral("Ctrl+1\u20139"),
                QStringLiteral("In the history, paste one of the clips shown, without touching the mouse.")),
        new Tip(QStringLiteral("Ctrl+S"), QStringLiteral("Send any clip to your ") + phone
                                                + QStringLiteral(", even an old one.")),
    };
    for (Tip* tip : std::as_const(m_tips))
        card->add(tip);
    QHBoxLayout* cardRow = sides(32);
    cardRow->addWidget(card);
    column->addLayout(cardRow);

    m_allowRow = new QWidget;
    auto* allow = new QHBoxLayout(m_allowRow);
    // The gap of 18 above the row is its own margin rather than spacing in the column, so it
    // disappears with the row when that is hidden.
    allow->setContentsMargins(32, 18, 32, 0);
    allow->setSpacing(12);
    allow->addWidget(new DivuSymbolView(QStringLiteral("cursorarrow.click.2"), 15, QFont::Normal,
                                        DivuPalette::amberInk()),
                     0, Qt::AlignVCenter);
    auto* words = new QVBoxLayout;
    words->setSpacing(2);
    words->addWidget(
        new DivuText(QStringLiteral("Paste straight into apps"), DivuFont::system(12.5, QFont::DemiBold),
                     DivuPalette::text()));
    auto* note = new DivuText(QStringLiteral("Optional. Choosing a clip then pastes it for you; the desktop asks you "
                                             "to let ")
                                  + Edition::current().appName + QStringLiteral(" use Accessibility."),
                              DivuFont::system(11.5), DivuPalette::muted());
    note->setWrap(DivuText::Wrap::wrap);
    words->addWidget(note);
    allow->addLayout(words, 1);
    m_allow = DivuButton::quiet(QStringLiteral("Allow\u2026"), DivuPalette::amberInk());
    m_allow->onClick = m_state.forwarding(&AppState::Actions::allowPasting);
    allow->addWidget(m_allow, 0, Qt::AlignVCenter);
    column->addWidget(m_allowRow);
    column->addStretch(1);

    QHBoxLayout* bottom = sides(32);
    bottom->setSpacing(8);
    bottom->addStretch(1);
    m_openHistory = DivuButton::quiet(QStringLiteral("Open History"), DivuPalette::text());
    m_openHistory->onClick = [this] {
        m_state.actions().closeLink();
        m_state.actions().openHistory();
    };
    bottom->addWidget(m_openHistory, 0, Qt::AlignVCenter);
    m_done = DivuButton::primary(QStringLiteral("Done"));
    m_done->onClick = m_state.forwarding(&AppState::Actions::closeLink);
    bottom->addWidget(m_done, 0, Qt::AlignVCenter);
    column->addLayout(bottom);
    return linked;
}

// Asks the form, not the pages' visibility, so the answer is right even before sync() has switched
// pages.
bool LinkView::showsLinked() const { return m_form.done(); }

QString LinkView::title() const { return showsLinked() ? QStringLiteral("You're linked") : m_entryTitle->text(); }

QString LinkView::status() const
{
    // sync() leaves at most one line unhidden, so the first match is the one. isHidden() looks at
    // the line's own flag, whereas isVisible() would be false for them all until the window is
    // shown.
    for (QWidget* line : m_statusLines) {
        if (!line->isHidden())
            return textOf(line)->text();
    }
    return QString();
}

QString LinkView::linkedStatus() const { return m_linkedStatus->text(); }

void LinkView::link()
{
    // A code of nothing but spaces counts as empty. The trimming serves this test alone; the form
    // submits its code as it holds it.
    if (m_form.code().trimmed().isEmpty())
        return;
    m_form.submit(m_state);
}

// Clicking the buttons instead of calling their actions keeps the keys and the mouse on one path.
// On the entry page a disabled Link button makes this do nothing.
void LinkView::confirm()
{
    if (showsLinked())
        m_done->click();
    else if (m_link->isEnabled())
        m_link->click();
}

// Can be repeated at will. Both pages are filled whichever one shows, so the page that appears
// next is already current.
void LinkView::sync()
{
    const bool done = m_form.done();
    m_entry->setVisible(!done);
    m_linked->setVisible(done);

    // Entry.
    m_field->setText(m_form.code());
    m_field->setError(m_form.error().has_value());
    // The index of the one line to show, or -1 for none. An error goes before a code found on the
    // clipboard, and that before the replacement warning: with an error and a found code, shown is
    // 0.
    int shown = -1;
    if (m_form.error()) {
        shown = 0;
        textOf(m_statusLines[0])->setText(*m_form.error());
    } else if (m_form.foundOnClipboard()) {
        shown = 1;
    } else if (!done && m_state.linked() && m_state.actions().replacesLink(m_form.code())) {
        // Reached only on the entry page, with a link already in place and a code that the actions
        // say would replace it.
        shown = 2;
        textOf(m_statusLines[2])->setText(replacesMessage(m_state.clipCount()));
    }
    // With shown at -1 no index matches, so all three are hidden.
    for (int i = 0; i < m_statusLines.size(); ++i)
        m_statusLines[i]->setHidden(i != shown);
    // The negative case is taken first, so the list is never indexed with -1.
    m_statusSymbol = shown < 0 ? QString() : QList<QString>{errorSymbol, foundSymbol, replacesSymbol}[shown];
    m_cancel->setVisible(m_state.linked());
    m_link->setEnabled(!m_form.code().trimmed().isEmpty());

    // Linked.
    const StatusLine& status = m_state.status();
    m_dot->setColor(HistoryViewRules::toneColour(status.tone));
    QString line = status.text;
    if (m_state.phoneLine())
        line += QStringLiteral(" \u00B7 ") + *m_state.phoneLine();
    // A status "Ready" with a phone line "Seen now" reads "Ready · Seen now"; without a phone line
    // the status stands alone.
    m_linkedStatus->setText(line);
    m_tips[0]->setKeys(hotKeyCap(m_state.hotKey()));
    // The sentences start in one column, however wide the caps.
    int column = 0;
    // Takes two passes, because the widest cap must be known before a column is set. It follows
    // setKeys(), as a new hot key can change the first cap's width. Caps of 52, 64 and 71 all get
    // a column of 71.
    for (const Tip* tip : std::as_const(m_tips))
        column = std::max(column, tip->capWidth());
    for (Tip* tip : std::as_const(m_tips))
        tip->setCapColumn(column);
    // The offer goes away once the permission is granted and returns if it is withdrawn.
    m_allowRow->setVisible(!m_state.accessibilityAllowed());
}

} // namespace pemzo
