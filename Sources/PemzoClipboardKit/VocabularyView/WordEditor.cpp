/*
 * Builds the sheet that adds or edits one word, with a "Say it" box that suggests heard-as
 * spellings from a recording. Record hands the typed word to the `SayItModel`, and each phase
 * change it signals makes `showPhase` replace the box's content. Ticked candidates live in the
 * model's chosen set, and `addThese` copies them into the heard-as field. Nothing reaches
 * `AppState` until `save`, which passes on the original word, the typed word and the split
 * spellings. Accepting, rejecting and closing all pass through `done`, which ends a running take
 * and tells the owner once.
 */
#include "PemzoClipboardKit/VocabularyView/WordEditor.h"

#include "PemzoClipboardKit/Controller/AppState.h"
#include "PemzoClipboardKit/Design/DivuBackground.h"
#include "PemzoClipboardKit/Design/DivuButton.h"
#include "PemzoClipboardKit/Design/DivuCheckBox.h"
#include "PemzoClipboardKit/Design/DivuControl.h"
#include "PemzoClipboardKit/Design/DivuField.h"
#include "PemzoClipboardKit/Design/DivuFont.h"
#include "PemzoClipboardKit/Design/DivuMotion.h"
#include "PemzoClipboardKit/Design/DivuPalette.h"
#include "PemzoClipboardKit/Design/DivuShapes.h"
#include "PemzoClipboardKit/Design/DivuSymbolView.h"
#include "PemzoClipboardKit/Design/DivuText.h"
#include "PemzoClipboardKit/VocabularyView/LevelMeter.h"
#include "PemzoClipboardKit/VocabularyView/SayItModel.h"
#include "PemzoSyncCore/Edition.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QShortcut>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>

namespace pemzo {

namespace {

constexpr int margin = 24;
constexpr int partGap = 16;
constexpr qreal bodySize = 13;

bool isBlank(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t');
}

QString trimSpacesAndTabs(const QString& text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isBlank(text.at(begin)))
        ++begin;
    while (end > begin && isBlank(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin);
}

// The Say-it box's card: a rounded surface inside a hairline.
class SayBox final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF frame = QRectF(rect());
        p.fillPath(DivuShapes::rounded(frame, 12), DivuPalette::surface().resolve(this));
        p.fillPath(DivuShapes::roundedRing(frame, 12, 1), DivuPalette::hairline().resolve(this));
    }
};

// A small spinning arc while a take is heard; still with reduced motion.
class Spinner final : public QWidget {
public:
    // With reduced motion the constructor returns before making the animation, so the arc stays at
    // angle 0. Otherwise the animation loops without end, one turn in 900 ms, and goes with the
    // widget as its child.
    explicit Spinner(QWidget* parent = nullptr) : QWidget(parent)
    {
        setFixedSize(14, 14);
        setAccessibleName(QStringLiteral("Listening"));
        if (DivuMotion::reduceMotion())
            return;
        auto* turn = new QVariantAnimation(this);
        turn->setStartValue(0.0);
        turn->setEndValue(360.0);
        turn->setDuration(900);
        turn->setLoopCount(-1);
        connect(turn, &QVariantAnimation::valueChanged, this, [this](const QVariant& angle) {
            m_angle = angle.toDouble();
            update();
        });
        turn->start();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The pen is 2 wide and reaches 1 beyond the ring's path, so an inset of 1.5 keeps the
        // stroke inside the 14-point widget.
        const QRectF ring = QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5);
        p.setPen(QPen(DivuPalette::hairline().resolve(this), 2));
        p.drawEllipse(ring);
        p.setPen(QPen(DivuPalette::muted().resolve(this), 2, Qt::SolidLine, Qt::RoundCap));
        // Qt counts arc angles in sixteenths of a degree, anticlockwise from three o'clock.
        // Starting at 90 minus the angle puts the arc at the top for 0 and at three o'clock for
        // 90, so it turns clockwise; the negative span draws 100 degrees clockwise from there.
        p.drawArc(ring, int((90 - m_angle) * 16), -100 * 16);
    }

private:
    double m_angle = 0;
};

// A symbol and a line of text in one colour.
QWidget* symbolLabel(const QString& symbol, const QString& text, const QFont& font, const DivuColor& color)
{
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(5);
    layout->addWidget(new DivuSymbolView(symbol, font.pointSizeF(), font.weight(), color), 0, Qt::AlignVCenter);
    auto* label = new DivuText(text, font, color);
    label->setWrap(DivuText::Wrap::wrap);
    layout->addWidget(label, 1);
    return row;
}

QVBoxLayout* column(QWidget* owner, int spacing)
{
    auto* layout = new QVBoxLayout(owner);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    layout->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return layout;
}

DivuButton* smallButton(const QString& text, DivuButton::Kind kind = DivuButton::Kind::secondary)
{
    return new DivuButton(text, kind, true);
}

} // namespace

QString WordEditor::titleFor(const std::optional<QString>& original)
{
    if (!original)
        return addTitle;
    return QStringLiteral("Edit ") + quoted(*original);
}

// Decides whether Save and Record are available, and guards `save` and `pressRecord` again. A word
// of spaces and tabs counts as none.
bool WordEditor::hasWord(const QString& word)
{
    return !trimSpacesAndTabs(word).isEmpty();
}

// Drops only pieces with nothing between the commas and trims none: "a,,b" gives "a" and "b", but
// "a, b" gives "a" and " b", and "a, ,b" keeps a piece of one space. A caller that wants clean
// pieces trims them itself, as `withChosen` does.
QStringList WordEditor::pieces(const QString& heard)
{
    return heard.split(QLatin1Char(','), Qt::SkipEmptyParts);
}

// Keeps the typed spellings first, in their order, trimmed and without blank ones, then adds the
// ticked ones sorted. "Shivon, , Shevawn " with "Shavon" and "Chivon" ticked gives "Shivon,
// Shevawn, Chivon, Shavon". Sorting makes the result repeatable, since the ticked ones come from a
// `QSet`, which has no fixed order.
QString WordEditor::withChosen(const QString& heard, const QStringList& chosen)
{
    // 1.
    QStringList all;
    for (const QString& piece : pieces(heard)) {
        const QString trimmed = trimSpacesAndTabs(piece);
        if (!trimmed.isEmpty())
            all.append(trimmed);
    }
    // 2.
    QStringList ticked = chosen;
    std::sort(ticked.begin(), ticked.end());
    all.append(ticked);
    // 3.
    return all.join(QStringLiteral(", "));
}

QString WordEditor::quoted(const QString& text)
{
    return QStringLiteral("\u201C") + text + QStringLiteral("\u201D");
}

QString WordEditor::recordingText(const QString& word)
{
    return QStringLiteral("Say ") + quoted(word) + QStringLiteral(" three times\u2026");
}

QString WordEditor::alreadyRightText(const QString& word)
{
    return QStringLiteral("Your voice model already writes ") + quoted(word) + QStringLiteral(" right.");
}

WordEditor::WordEditor(AppState& state, std::optional<QString> original, const QString& word, const QString& heard,
                       std::function<void()> done, QWidget* parent, Scheduler* scheduler)
    : QDialog(parent), m_state(&state), m_original(std::move(original)), m_done(std::move(done))
{
    DivuControl::installAccessibility();
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setWindowModality(Qt::WindowModal);
    setWindowTitle(titleFor(m_original));
    setFixedWidth(sheetWidth);
    // Created once with the editor, with an empty word; the Record button gives it the word.
    m_say = new SayItModel(QString(), scheduler, this);

    auto* main = DivuBackground::fill(this);
    main->setContentsMargins(margin, margin, margin, margin);
    main->setSpacing(partGap);

    // 1.
    m_title = new DivuText(titleFor(m_original), DivuFont::system(17, QFont::DemiBold), DivuPalette::text());
    m_title->setHeading(true);
    main->addWidget(m_title);

    // 2.
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(12);
    grid->setColumnStretch(1, 1);
    // The row number is read before the two widgets go in, so each call lands below the one
    // before.
    const auto addRow = [grid](const QString& label, QWidget* field) {
        const int row = grid->rowCount();
        auto* text = new DivuText(label, DivuFont::system(bodySize), DivuPalette::muted());
        text->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        grid->addWidget(text, row, 0, Qt::AlignRight | Qt::AlignVCenter);
        grid->addWidget(field, row, 1);
    };
    m_word = new DivuField;
    m_word->setAccessibleName(QStringLiteral("Word"));
    m_word->setPlaceholderText(QStringLiteral("Siobh\u00E1n, Wabisabi, ") + Edition::current().appName
                               + QStringLiteral("\u2026"));
    m_word->setText(word);
    addRow(QStringLiteral("Word"), m_word);
    m_heard = new DivuField;
    m_heard->setAccessibleName(QStringLiteral("Heard as"));
    m_heard->setPlaceholderText(heardPlaceholder);
    m_heard->setText(heard);
    addRow(QStringLiteral("Heard as"), m_heard);
    main->addLayout(grid);

    // 3.
    main->addWidget(makeSayBox());

    // 4.
    const DivuButton::SheetButtons buttons = DivuButton::sheetButtons([this] { reject(); }, [this] { save(); });
    m_cancel = buttons.cancel;
    m_save = buttons.save;
    main->addLayout(buttons.row);

    m_recordShortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_R), this);
    m_recordShortcut->setContext(Qt::WindowShortcut);
    connect(m_recordShortcut, &QShortcut::activated, this, &WordEditor::pressRecord);

    // Connected after the fields got their starting text and the buttons were made: `wordChanged`
    // uses `m_save` and `m_recordShortcut`, which don't exist while the fields are being filled.
    connect(m_word, &QLineEdit::textChanged, this, &WordEditor::wordChanged);
    connect(m_say, &SayItModel::phaseChanged, this, &WordEditor::showPhase);
    connect(m_say, &SayItModel::chosenChanged, this, &WordEditor::syncChosen);
    // The meter exists only in the recording phase; `showPhase` clears the pointer in every other
    // one, so a level change arriving then is dropped.
    connect(m_say, &SayItModel::levelChanged, this, [this] {
        if (m_meter)
            m_meter->setLevel(m_say->level());
    });
    // The model sends no signal for the phase it starts in, so the first content is built by hand,
    // once the box's layout, Save and the shortcut are there.
    showPhase();
    wordChanged();
}

WordEditor::~WordEditor()
{
    // Not through done(): the owner is going, the take must still end.
    m_say->disconnect(this);
    // The model is a child of the dialog, so it is still alive here. With the signals cut, a phase
    // change made by the cancel can't build new content in a dialog that is going away.
    m_say->cancel();
}

QString WordEditor::word() const
{
    return m_word->text();
}

QString WordEditor::heard() const
{
    return m_heard->text();
}

QWidget* WordEditor::makeSayBox()
{
    auto* box = new SayBox;
    m_sayLayout = new QVBoxLayout(box);
    m_sayLayout->setContentsMargins(12, 12, 12, 12);
    m_sayLayout->setSpacing(8);
    QWidget* heading = symbolLabel(QStringLiteral("waveform"), QStringLiteral("Say it"),
                                   DivuFont::system(12, QFont::DemiBold), DivuPalette::muted());
    m_sayLayout->addWidget(heading);
    return box;
}

// Swaps the box's content for the current phase. The old content is hidden at once but deleted
// later, because the click that changed the phase may come from a button inside it. The pointers
// into it are cleared first and the `make` method sets only those its phase has, so a non-null
// `m_record` or `m_meter` belongs to the content on show.
void WordEditor::showPhase()
{
    if (m_content) {
        m_content->hide();
        m_content->deleteLater();
    }
    m_record = m_finish = m_again = m_addThese = nullptr;
    m_meter = nullptr;
    m_boxes.clear();
    m_before = m_after = nullptr;

    using Kind = SayItModel::Phase::Kind;
    switch (m_say->phase().kind) {
    case Kind::ready:
        m_content = makeReady();
        break;
    case Kind::recording:
        m_content = makeRecording();
        break;
    case Kind::listening:
        m_content = makeListening();
        break;
    case Kind::done:
        m_content = makeDone();
        break;
    case Kind::failed:
        m_content = makeFailed();
        break;
    }
    m_sayLayout->addWidget(m_content);
    m_content->show();
    // A new Record button knows nothing of the word field, so its enabled state is set here, along
    // with the shortcut's for the new phase. The height comes last, when the content is in the
    // layout.
    wordChanged();
    fitHeight();
}

QWidget* WordEditor::makeReady()
{
    auto* content = new QWidget;
    QVBoxLayout* layout = column(content, 6);
    auto* text = new DivuText(readyText, DivuFont::system(12), DivuPalette::muted());
    text->setWrap(DivuText::Wrap::wrap);
    layout->addWidget(text);
    m_record = smallButton(QStringLiteral("Record"));
    m_record->setSymbol(QStringLiteral("mic.fill"));
    m_record->setToolTip(QStringLiteral("Ctrl+R"));
    m_record->onClick = [this] { pressRecord(); };
    layout->addWidget(m_record, 0, Qt::AlignLeft);
    return content;
}

QWidget* WordEditor::makeRecording()
{
    auto* content = new QWidget;
    QVBoxLayout* layout = column(content, 8);
    // Shows the model's word rather than the field's, which can be edited while the take runs.
    auto* text = new DivuText(recordingText(m_say->word()), DivuFont::system(13, QFont::Medium), DivuPalette::text());
    text->setWrap(DivuText::Wrap::wrap);
    layout->addWidget(text);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    m_meter = new LevelMeter(m_say->level());
    row->addWidget(m_meter, 0, Qt::AlignVCenter);
    m_finish = smallButton(QStringLiteral("Done"), DivuButton::Kind::primary);
    m_finish->onClick = [this] { m_say->finish(); };
    row->addWidget(m_finish, 0, Qt::AlignVCenter);
    row->addStretch(1);
    layout->addLayout(row);
    return content;
}

QWidget* WordEditor::makeListening()
{
    auto* content = new QWidget;
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    row->addWidget(new Spinner, 0, Qt::AlignVCenter);
    row->addWidget(new DivuText(listeningText, DivuFont::system(12), DivuPalette::muted()), 0, Qt::AlignVCenter);
    row->addStretch(1);
    return content;
}

// With no candidates there is nothing to add, so it shows that the word is already written right.
// Otherwise it builds a check box for each candidate, the preview lines and Add These. Say it
// again is there in both cases.
QWidget* WordEditor::makeDone()
{
    auto* content = new QWidget;
    QVBoxLayout* layout = column(content, 8);
    const QStringList candidates = m_say->candidates();
    if (candidates.isEmpty()) {
        layout->addWidget(symbolLabel(QStringLiteral("checkmark.circle.fill"), alreadyRightText(m_say->word()),
                                      DivuFont::system(12), DivuPalette::good()));
    } else {
        layout->addWidget(new DivuText(heardText, DivuFont::system(12), DivuPalette::muted()));
        for (const QString& candidate : candidates) {
            // The box keeps no state of its own: it reads the model's chosen set and writes back a
            // changed copy. The model's signal then brings every box and the preview up to date
            // through `syncChosen`. The closures hold a `QPointer`, so they do nothing once the
            // model is gone.
            const QPointer<SayItModel> say(m_say);
            auto* box = new DivuCheckBox(quoted(candidate),
                                         {[say, candidate] { return say && say->chosen().contains(candidate); },
                                          [say, candidate](const bool& on) {
                                              if (!say)
                                                  return;
                                              QSet<QString> chosen = say->chosen();
                                              if (on)
                                                  chosen.insert(candidate);
                                              else
                                                  chosen.remove(candidate);
                                              say->setChosen(chosen);
                                          }});
            m_boxes.append(box);
            layout->addWidget(box, 0, Qt::AlignLeft);
        }
        auto* preview = new QWidget;
        QVBoxLayout* lines = column(preview, 2);
        m_before = new DivuText(QString(), DivuFont::system(12), DivuPalette::muted());
        m_after = new DivuText(QString(), DivuFont::system(12, QFont::Medium), DivuPalette::text());
        lines->addWidget(m_before);
        lines->addWidget(m_after);
        layout->addWidget(preview);
        // Unlike the box's other buttons, at the regular size.
        m_addThese = new DivuButton(QStringLiteral("Add These"));
        m_addThese->onClick = [this] { addThese(); };
        layout->addWidget(m_addThese, 0, Qt::AlignLeft);
        // The preview lines start empty and `chosenChanged` tells only of later changes, so they
        // are filled from the current choice now.
        syncChosen();
    }
    m_again = smallButton(QStringLiteral("Say it again"));
    // Goes straight to the model, because `pressRecord` accepts only the ready phase. The new take
    // is heard against the word set at the first Record.
    m_again->onClick = [this] { m_say->record(); };
    layout->addWidget(m_again, 0, Qt::AlignLeft);
    return content;
}

QWidget* WordEditor::makeFailed()
{
    auto* content = new QWidget;
    QVBoxLayout* layout = column(content, 6);
    layout->addWidget(symbolLabel(QStringLiteral("exclamationmark.triangle.fill"), m_say->phase().message,
                                  DivuFont::system(12), DivuPalette::hot()));
    m_again = smallButton(QStringLiteral("Try again"));
    m_again->onClick = [this] { m_say->record(); };
    layout->addWidget(m_again, 0, Qt::AlignLeft);
    return content;
}

// Runs on each change of the chosen set and once from `makeDone`. Outside the done phase, and when
// there were no candidates, the preview pointers are null and it stops after the empty list of
// boxes.
void WordEditor::syncChosen()
{
    for (DivuCheckBox* box : std::as_const(m_boxes))
        box->sync();
    if (!m_before || !m_after)
        return;
    const std::optional<SayItModel::Preview> preview = m_say->preview();
    m_before->setVisible(preview.has_value());
    m_after->setVisible(preview.has_value());
    if (preview) {
        m_before->setText(QStringLiteral("Before: ") + preview->before);
        m_after->setText(QStringLiteral("After:  ") + preview->after);
    }
}

// Keeps Save, Record and Ctrl+R in step with both the word field and the phase, so it runs on each
// edit and after each phase change.
void WordEditor::wordChanged()
{
    const bool has = hasWord(m_word->text());
    m_save->setEnabled(has);
    if (m_record)
        m_record->setEnabled(has);
    // Only the ready phase's Record has the shortcut.
    m_recordShortcut->setEnabled(has && m_say->phase().kind == SayItModel::Phase::Kind::ready);
}

// The width is fixed and the texts wrap, so the height follows from the width. The layout is
// invalidated and activated first, or it could answer with sizes cached for the previous content.
// `heightForWidth` gives -1 when nothing in the layout depends on width, and the minimum size then
// wins.
void WordEditor::fitHeight()
{
    layout()->invalidate();
    layout()->activate();
    setFixedHeight(std::max(heightForWidth(sheetWidth), minimumSizeHint().height()));
}

QStringList WordEditor::sayTexts() const
{
    QStringList texts;
    if (!m_content)
        return texts;
    for (DivuText* text : m_content->findChildren<DivuText*>()) {
        // Visibility is judged relative to the content, so hidden preview lines are left out while
        // the rest counts even when the dialog itself isn't shown.
        if (text->isVisibleTo(m_content))
            texts.append(text->text());
    }
    return texts;
}

// Checks the word itself instead of relying on the button being disabled. The word and the pieces
// are passed as typed, untrimmed, and the original goes along so that a renamed word can still be
// matched to its old spelling. `accept` then closes through `done`.
void WordEditor::save()
{
    if (!hasWord(m_word->text()))
        return;
    if (m_state)
        m_state->actions().saveWord(m_original, m_word->text(), pieces(m_heard->text()));
    accept();
}

void WordEditor::pressRecord()
{
    // A finished sheet may live on until the event loop deletes it, so `m_finished` keeps a late
    // click or shortcut from starting a new take.
    if (m_finished || !hasWord(m_word->text()) || m_say->phase().kind != SayItModel::Phase::Kind::ready)
        return;
    // Only here does the model learn the word: a later take is judged against it.
    m_say->setWord(m_word->text());
    m_say->record();
}

// Changes only the heard-as field; the spellings are stored when the sheet is saved.
void WordEditor::addThese()
{
    const QSet<QString>& chosen = m_say->chosen();
    m_heard->setText(withChosen(m_heard->text(), QStringList(chosen.begin(), chosen.end())));
}

// `accept`, `reject` and the title bar's close button all end here. The flag is set before
// anything else, so a second call, even one made from inside the callback, neither cancels nor
// notifies again. The take ends before the owner hears of it, and the dialog closes last.
void WordEditor::done(int result)
{
    if (!m_finished) {
        m_finished = true;
        m_say->cancel();
        if (m_done)
            m_done();
    }
    QDialog::done(result);
}

void WordEditor::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // A dialog can be shown more than once, for example after being hidden, but the model is
    // handed over for preparation only on the first show, before a take can be started by hand.
    if (m_prepared)
        return;
    m_prepared = true;
    if (m_state)
        m_state->actions().prepareSayIt(*m_say);
}

void WordEditor::keyPressEvent(QKeyEvent* event)
{
    // The keypad's Enter carries `KeypadModifier`, so both forms are let through. Enter saves only
    // while Save is enabled, but is accepted either way, so with an empty word `QDialog` never
    // sees it and can't press a default button. With Shift or Ctrl held, the key goes on to
    // `QDialog`.
    if (event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::KeypadModifier) {
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            if (m_save->isEnabled())
                save();
            event->accept();
            return;
        }
    }
    // Escape rejects, as every dialog does.
    QDialog::keyPressEvent(event);
}

} // namespace pemzo
