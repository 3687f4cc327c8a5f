/*
 * Shows one dictation record as a column: the play row, the error if there is one, the text
 * blocks, the facts and the action buttons. The constructor builds the widgets from the record.
 * After that, signals from the shared player and model lead to the two sync methods, which update
 * the play button, the waveform's progress and the process button. Clicks go the other way, to the
 * player or through the callbacks in the model's dictationActions. Reprocessing state lives in the
 * model under the record's id, so it doesn't depend on this pane staying open.
 */
#include "PemzoClipboardKit/HistoryWindow/DictationPane.h"

#include "PemzoClipboardKit/Design/DivuButton.h"
#include "PemzoClipboardKit/Design/DivuFont.h"
#include "PemzoClipboardKit/Design/DivuPalette.h"
#include "PemzoClipboardKit/Design/DivuShapes.h"
#include "PemzoClipboardKit/Design/DivuSymbol.h"
#include "PemzoClipboardKit/Design/DivuText.h"
#include "PemzoClipboardKit/History/DictationPlayer.h"
#include "PemzoClipboardKit/History/HistoryModel.h"
#include "PemzoClipboardKit/HistoryWindow/HistoryPaint.h"
#include "PemzoClipboardKit/HistoryWindow/WaveformStrip.h"
#include "PemzoClipboardKit/Pill/PillView.h"
#include "PemzoSyncCore/RelativeTime.h"

#include <QHBoxLayout>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>

namespace pemzo {

namespace {

// The round play button: amber with a recording, faint without.
class PlayButton final : public DivuControl {
public:
    PlayButton(bool hasRecording, std::function<void()> onClick)
        : m_hasRecording(hasRecording)
        , m_onClick(std::move(onClick))
    {
        setFixedSize(32, 32);
        setCursor(Qt::PointingHandCursor);
    }

    // The symbol follows playback alone, while the fill colour follows whether a recording exists.
    QString symbol() const { return m_playing ? QStringLiteral("stop.fill") : QStringLiteral("play.fill"); }
    QColor fill() const { return (m_hasRecording ? DivuPalette::amber() : DivuPalette::faint()).resolve(this); }
    void setPlaying(bool playing)
    {
        // The pane calls this on each change the player reports, so an unchanged state must not
        // cost a repaint.
        if (playing == m_playing)
            return;
        m_playing = playing;
        update();
    }

protected:
    // The callback is called without a check, so the constructor must be given a callable one; an
    // empty std::function would throw here.
    void activate() override { m_onClick(); }
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setOpacity(isPressed() ? 0.85 : 1.0);
        p.setPen(Qt::NoPen);
        p.setBrush(fill());
        p.drawEllipse(QRectF(rect()));
        // Black at 85 percent: 255 * 0.85 is 216.75, which the cast cuts to an alpha of 216.
        DivuSymbol::paint(&p, symbol(), QRectF(rect()), QColor(0, 0, 0, int(255 * 0.85)), 13, QFont::Bold);
    }

private:
    bool m_hasRecording;
    bool m_playing = false;
    std::function<void()> m_onClick;
};

// A bare symbol that acts when clicked: the block's copy and the delete.
class SymbolButton final : public DivuControl {
public:
    SymbolButton(const QString& symbol, qreal size, const DivuColor& tint, std::function<void()> onClick)
        : m_symbol(symbol)
        , m_size(size)
        , m_tint(tint)
        , m_onClick(std::move(onClick))
    {
        // The widget is 8 pixels larger than its symbol each way, which leaves a margin that also
        // takes clicks: size 10 gives 18 by 18, size 13 gives 21 by 21.
        setFixedSize(int(size) + 8, int(size) + 8);
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void activate() override { m_onClick(); }
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        // Disabled wins over pressed: a disabled button is drawn at 0.4 whatever the mouse does.
        p.setOpacity(isEnabled() ? (isPressed() ? 0.6 : 1.0) : 0.4);
        DivuSymbol::paint(&p, m_symbol, QRectF(rect()), m_tint.resolve(this), m_size);
    }

private:
    QString m_symbol;
    qreal m_size;
    DivuColor m_tint;
    std::function<void()> m_onClick;
};

// A push button with a symbol before its label; while `busy` holds, a small
// progress ring stands in for both.
class LabelButton final : public DivuButton {
public:
    LabelButton(const QString& text, const QString& symbol)
        : DivuButton(text, Kind::secondary, true)
    {
        setSymbol(symbol);
    }

    // A plain field: setting it doesn't repaint, so whoever changes it must also call update(), as
    // syncReprocessing does.
    bool busy = false;

protected:
    void paintContent(QPainter* p, const QRectF& content) override
    {
        if (!busy) {
            DivuButton::paintContent(p, content);
            return;
        }
        // The ring is as high as the label's text and centred in the content, so the button needs
        // no other size while busy.
        const qreal side = labelSize();
        const QRectF ring(content.center().x() - side / 2, content.center().y() - side / 2, side, side);
        QPen pen(labelColor(), 1.6);
        pen.setCapStyle(Qt::RoundCap);
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        p->setPen(pen);
        // Qt counts angles in sixteenths of a degree, counterclockwise from three o'clock. The arc
        // starts at twelve o'clock and covers 270 degrees, which leaves the upper right quarter
        // open. The inset of 1 keeps the 1.6 wide stroke, 0.8 to each side of the line, within the
        // ring's square.
        p->drawArc(ring.adjusted(1, 1, -1, -1), 90 * 16, 270 * 16);
        p->restore();
    }
};

// Only exactly one word is singular: 1 gives "1 word", 0 gives "0 words".
QString wordCount(int words)
{
    return QString::number(words) + QStringLiteral(" word") + (words == 1 ? QString() : QStringLiteral("s"));
}

} // namespace

// The order matters: header() creates the play button and the waveform, and actions() the process
// button, and both sync methods use these without a null check. So the builders must run before
// the sync calls at the end.
DictationPane::DictationPane(HistoryModel& model, DictationPlayer& player, const DictationRecord& record,
                             QWidget* parent)
    : QWidget(parent)
    , m_model(model)
    , m_player(player)
    , m_record(record)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(22, 16, 22, 16);
    column->setSpacing(12);
    column->addWidget(header());
    if (m_record.error) {
        m_errorBox = errorBoxFor(*m_record.error);
        column->addWidget(m_errorBox);
    }
    // The text area alone has a stretch factor, so it takes the spare height while the other parts
    // keep theirs.
    column->addWidget(textArea(), 1);
    column->addWidget(factsBlock());
    column->addWidget(actions());

    connect(&m_player, &DictationPlayer::changed, this, &DictationPane::syncPlayer);
    connect(&m_model, &HistoryModel::reprocessingChanged, this, &DictationPane::syncReprocessing);
    // The signals report later changes only. These two calls give the right state to a pane opened
    // while its record is already playing or being reprocessed.
    syncPlayer();
    syncReprocessing();
}

QWidget* DictationPane::header()
{
    auto* box = new QWidget;
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    const bool hasRecording = m_record.audio.has_value();
    QPointer<HistoryModel> model(&m_model);
    DictationPlayer* player = &m_player;
    // The click handler works on its own copy of the record and doesn't reach back into the pane.
    // The model is held by a guarded pointer, the player by a plain one, so the player must
    // outlive the button.
    const DictationRecord record = m_record;
    m_play = new PlayButton(hasRecording, [model, player, record] {
        // The player gets the record's id and a function that fetches the audio, not the audio
        // itself. If the model has gone by the time the function is called, it answers with no
        // audio.
        player->toggle(record.id, [model, record] {
            return model ? model->dictationActions.audio(record) : std::nullopt;
        });
    });
    m_play->setToolTip(hasRecording ? playHelp : notKeptHelp);
    m_play->setEnabled(hasRecording);
    row->addWidget(m_play, 0, Qt::AlignVCenter);
    m_waveform = new WaveformStrip;
    m_waveform->setFixedHeight(34);
    // A record without stored peaks gives the strip an empty array.
    m_waveform->setPeaks(m_record.peaks.value_or(QByteArray()));
    row->addWidget(m_waveform, 1, Qt::AlignVCenter);
    m_length = new DivuText(PillView::elapsed(m_record.seconds),
                            DivuFont::system(11, QFont::Medium, DivuFont::Design::monospaced), DivuPalette::muted());
    row->addWidget(m_length, 0, Qt::AlignVCenter);
    return box;
}

QWidget* DictationPane::errorBoxFor(const QString& error)
{
    // The rounded, faintly red ground behind the row.
    class ErrorBox final : public QWidget {
    protected:
        void paintEvent(QPaintEvent*) override
        {
            QPainter p(this);
            p.setRenderHint(QPainter::Antialiasing);
            p.fillPath(DivuShapes::rounded(QRectF(rect()), 8),
                       DivuPalette::withOpacity(DivuPalette::hot().resolve(this), 0.10));
        }
    };
    class Triangle final : public QWidget {
    public:
        Triangle() { setFixedSize(14, 16); }

    protected:
        void paintEvent(QPaintEvent*) override
        {
            QPainter p(this);
            DivuSymbol::paint(&p, QStringLiteral("exclamationmark.triangle.fill"), QRectF(0, 0, 14, 14),
                              DivuPalette::hot().resolve(this), 12);
        }
    };
    auto* box = new ErrorBox;
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(10, 10, 10, 10);
    row->setSpacing(8);
    // Aligned to the top, so the triangle stays beside the first line when a long error wraps.
    row->addWidget(new Triangle, 0, Qt::AlignTop);
    auto* text = new DivuText(error, DivuFont::system(12), DivuPalette::text());
    text->setWrap(DivuText::Wrap::wrap);
    row->addWidget(text, 1, Qt::AlignTop);
    return box;
}

// Builds up to two blocks. The heard text appears only when it differs from the final one: heard
// "um hello" with text "Hello" gives both blocks, equal texts give one. With no text and nothing
// heard, the area holds just the stretch.
QWidget* DictationPane::textArea()
{
    auto* inner = new QWidget;
    auto* column = new QVBoxLayout(inner);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    if (!m_record.text.isEmpty())
        column->addWidget(block(m_record.polishedBy ? QStringLiteral("Polished") : QStringLiteral("Transcript"),
                                m_record.text));
    if (m_record.heard && *m_record.heard != m_record.text)
        column->addWidget(block(QStringLiteral("As heard"), *m_record.heard));
    // Takes up the height left over, so short texts stay at the top instead of spreading out.
    column->addStretch(1);

    return HistoryPaint::plainScroll(inner);
}

// Each call also records its title in m_blockTitles, in the order the blocks are shown.
QWidget* DictationPane::block(const QString& title, const QString& text)
{
    m_blockTitles.append(title);
    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto* top = new QHBoxLayout;
    top->setSpacing(0);
    top->addWidget(new DivuText(title, DivuFont::system(11, QFont::DemiBold), DivuPalette::muted()));
    top->addStretch(1);
    QPointer<HistoryModel> model(&m_model);
    auto* copy = new SymbolButton(QStringLiteral("doc.on.doc"), 10, DivuPalette::faint(), [model, text] {
        if (model)
            model->dictationActions.copy(text);
    });
    copy->setToolTip(QStringLiteral("Copy"));
    top->addWidget(copy);
    column->addLayout(top);
    auto* label = new SchemeLabel(text, DivuFont::system(13), DivuPalette::text());
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // Without this, the label would guess the format, and a dictated text that looks like HTML
    // would be shown as markup.
    label->setTextFormat(Qt::PlainText);
    column->addWidget(label);
    return box;
}

// Fills m_facts first and then makes one row for each entry, so the list and the rows agree. It
// appends without clearing, so it must run once per pane. A missing style, voice model or polish
// gets a fallback text, while a missing app leaves its row out. The "When" text is worked out here
// against the model's current time and isn't refreshed later.
QWidget* DictationPane::factsBlock()
{
    m_facts.append({QStringLiteral("Style"), m_record.mode.value_or(QStringLiteral("Plain"))});
    m_facts.append({QStringLiteral("Voice model"), m_record.model.value_or(QStringLiteral("–"))});
    m_facts.append({QStringLiteral("Polish"), m_record.polishedBy.value_or(QStringLiteral("None"))});
    m_facts.append({QStringLiteral("Length"),
                    PillView::elapsed(m_record.seconds) + QStringLiteral(" · ") + wordCount(m_record.words())});
    if (m_record.appName)
        m_facts.append({QStringLiteral("App"), *m_record.appName});
    m_facts.append({QStringLiteral("When"), RelativeTime::longForm(m_record.created, m_model.now)});

    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(5);
    const QFont font = DivuFont::system(12);
    for (const auto& [label, value] : std::as_const(m_facts)) {
        auto* row = new QHBoxLayout;
        row->setSpacing(0);
        auto* name = new DivuText(label, font, DivuPalette::muted());
        // The fixed width makes the values of all rows start at the same x.
        name->setFixedWidth(88);
        row->addWidget(name, 0, Qt::AlignTop);
        row->addWidget(new DivuText(value, font, DivuPalette::text()), 1, Qt::AlignTop);
        column->addLayout(row);
    }
    return box;
}

QWidget* DictationPane::actions()
{
    auto* box = new QWidget;
    DivuButton::setControlSizeFor(box, DivuButton::ControlSize::small);
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);

    m_process = new LabelButton(QStringLiteral("Process Again"), QStringLiteral("arrow.clockwise"));
    QPointer<DictationPane> weak(this);
    m_process->onClick = [weak] {
        if (!weak)
            return;
        // The menu is made anew for each click, so it lists the modes and choices of that moment.
        // It is a child of the pane; without WA_DeleteOnClose, each closed menu would stay in
        // memory until the pane goes.
        QMenu* menu = weak->makeProcessMenu();
        menu->setAttribute(Qt::WA_DeleteOnClose);
        // popup() returns at once, unlike exec(), so no nested event loop runs here. The menu
        // opens at the button's lower left corner.
        menu->popup(weak->m_process->mapToGlobal(QPoint(0, weak->m_process->height())));
    };
    row->addWidget(m_process, 0, Qt::AlignVCenter);

    QPointer<HistoryModel> model(&m_model);
    const QString text = m_record.text;
    m_copy = new LabelButton(QStringLiteral("Copy"), QStringLiteral("doc.on.doc"));
    m_copy->onClick = [model, text] {
        if (model)
            model->dictationActions.copy(text);
    };
    m_copy->setEnabled(!text.isEmpty());
    row->addWidget(m_copy, 0, Qt::AlignVCenter);
    m_insert = new LabelButton(QStringLiteral("Insert"), QStringLiteral("text.insert"));
    m_insert->onClick = [model, text] {
        if (model)
            model->dictationActions.insert(text);
    };
    m_insert->setEnabled(!text.isEmpty());
    row->addWidget(m_insert, 0, Qt::AlignVCenter);
    row->addStretch(1);

    DictationPlayer* player = &m_player;
    const DictationRecord record = m_record;
    m_delete = new SymbolButton(QStringLiteral("trash"), 13, DivuPalette::hot(), [model, player, record] {
        // Playback stops before the record and its recording are deleted.
        player->stop();
        if (model)
            model->dictationActions.deleteRecord(record);
    });
    m_delete->setToolTip(QStringLiteral("Delete this dictation and its recording"));
    row->addWidget(m_delete, 0, Qt::AlignVCenter);
    return box;
}

// Styles are passed on by id, voice models by their position in the list read here: the second
// choice calls run(1, false). The caller decides how long the menu lives; otherwise the pane, as
// its parent, deletes it.
QMenu* DictationPane::makeProcessMenu()
{
    auto* menu = new QMenu(this);
    menu->addSection(QStringLiteral("In a style"));
    QPointer<DictationPane> weak(this);
    for (const auto& [id, name] : m_model.dictationActions.modes()) {
        menu->addAction(name, menu, [weak, id] {
            if (weak)
                weak->runMode(id);
        });
    }
    menu->addSection(QStringLiteral("As heard, with a voice model"));
    const QStringList choices = m_model.dictationActions.choices();
    for (int i = 0; i < choices.size(); ++i) {
        menu->addAction(choices[i], menu, [weak, i] {
            if (weak)
                weak->run(i, false);
        });
    }
    fitSections(*menu);
    return menu;
}

void DictationPane::fitSections(QMenu& menu)
{
    // A menu is as wide as its items; a section's heading doesn't count, so
    // a long one would be cut.
    const QFontMetrics metrics(menu.font());
    int widest = 0;
    for (const QAction* action : menu.actions()) {
        // addSection() makes a separator that carries text, so this test finds the headings. A
        // separator without text measures 0 and changes nothing.
        if (action->isSeparator())
            widest = std::max(widest, metrics.horizontalAdvance(action->text()));
    }
    const QStyle* style = menu.style();
    const int frame = style->pixelMetric(QStyle::PM_MenuPanelWidth, nullptr, &menu)
        + style->pixelMetric(QStyle::PM_MenuHMargin, nullptr, &menu);
    // Frame and text margin count once for each side. With a widest heading of 180, a frame of 5
    // and a margin of 10, the menu would be at least 180 + 2 * 15 = 210 wide.
    menu.setMinimumWidth(widest + 2 * (frame + sectionTextMargin));
}

bool DictationPane::showsProgress() const
{
    // The cast is unchecked: m_process must be the LabelButton that actions() made.
    return static_cast<const LabelButton*>(m_process)->busy;
}

QString DictationPane::playSymbol() const
{
    return static_cast<const PlayButton*>(m_play)->symbol();
}

QColor DictationPane::playFill() const
{
    return static_cast<const PlayButton*>(m_play)->fill();
}

QString DictationPane::lengthText() const
{
    return m_length->text();
}

void DictationPane::run(int index, bool polish)
{
    const DictationRecord record = m_record;
    HistoryModel::DictationActions& actions = m_model.dictationActions;
    // Capturing the actions by reference is enough, because reprocess() calls this function before
    // it returns. The record is captured as a copy.
    reprocess([&actions, record, index, polish](HistoryModel::TextDone done) {
        actions.reprocess(record, index, polish, std::move(done));
    });
}

// Works like run(), but picks the style by its id instead of a voice model by its index.
void DictationPane::runMode(const QString& modeID)
{
    const DictationRecord record = m_record;
    HistoryModel::DictationActions& actions = m_model.dictationActions;
    reprocess([&actions, record, modeID](HistoryModel::TextDone done) {
        actions.reprocessMode(record, modeID, std::move(done));
    });
}

void DictationPane::reprocess(const std::function<void(HistoryModel::TextDone)>& action)
{
    // The id stays in `reprocessing` until the action answers, also when
    // this pane has gone meanwhile.
    const QString id = m_record.id;
    QPointer<HistoryModel> model(&m_model);
    // Marked before the action starts, because the action may answer at once. In the other order,
    // that answer would clear the id first and the mark set afterwards would stay.
    m_model.setReprocessing(id, true);
    // The answer captures the id and a guarded model but not the pane, so it can arrive after the
    // pane is gone.
    action([model, id](std::optional<QString> message) {
        if (!model)
            return;
        model->setReprocessing(id, false);
        // No message means success and shows the standard text; a message from the action is shown
        // in its place.
        model->flash(message.value_or(processedAgain), false);
    });
}

void DictationPane::syncPlayer()
{
    // The player is shared, so the ids are compared: while another record plays, this pane shows
    // the play symbol and a progress of 0.
    const bool playing = m_player.playingID() == m_record.id;
    static_cast<PlayButton*>(m_play)->setPlaying(playing);
    m_waveform->setProgress(playing ? m_player.progress() : 0);
}

void DictationPane::syncReprocessing()
{
    // The state is read from the model by id, so a second pane on the same record also shows it as
    // busy.
    const bool busy = m_model.reprocessing.contains(m_record.id);
    auto* button = static_cast<LabelButton*>(m_process);
    if (button->busy != busy) {
        button->busy = busy;
        button->update();
    }
    // Processing again needs the recording, and a run still under way blocks a second one.
    m_process->setEnabled(m_record.audio.has_value() && !busy);
}

} // namespace pemzo
