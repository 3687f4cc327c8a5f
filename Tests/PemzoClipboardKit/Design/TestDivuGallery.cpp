// Draws every control in each of its states, light and dark, into
// <build>/gallery (or $PEMZO_GALLERY_DIR) for a person to look at.

#include "PemzoClipboardKit/DivuTestHelpers.h"

#include "PemzoClipboardKit/Design/DivuBackground.h"
#include "PemzoClipboardKit/Design/DivuButton.h"
#include "PemzoClipboardKit/Design/DivuChip.h"
#include "PemzoClipboardKit/Design/DivuEmptyState.h"
#include "PemzoClipboardKit/Design/DivuField.h"
#include "PemzoClipboardKit/Design/DivuHairline.h"
#include "PemzoClipboardKit/Design/DivuIconTile.h"
#include "PemzoClipboardKit/Design/DivuInfoButton.h"
#include "PemzoClipboardKit/Design/DivuKeyCap.h"
#include "PemzoClipboardKit/Design/DivuMenuHeader.h"
#include "PemzoClipboardKit/Design/DivuMenuPicker.h"
#include "PemzoClipboardKit/Design/DivuProgressBar.h"
#include "PemzoClipboardKit/Design/DivuRowIconButton.h"
#include "PemzoClipboardKit/Design/DivuSectionLabel.h"
#include "PemzoClipboardKit/Design/DivuSegmented.h"
#include "PemzoClipboardKit/Design/DivuSettingsPage.h"
#include "PemzoClipboardKit/Design/DivuSettingsRow.h"
#include "PemzoClipboardKit/Design/DivuSettingsSection.h"
#include "PemzoClipboardKit/Design/DivuShortcutField.h"
#include "PemzoClipboardKit/Design/DivuStatusDot.h"
#include "PemzoClipboardKit/Design/DivuSlider.h"
#include "PemzoClipboardKit/Design/DivuStepper.h"
#include "PemzoClipboardKit/Design/DivuSwitch.h"
#include "PemzoClipboardKit/Design/DivuVoiceModelRow.h"

#include <QDir>
#include <QGridLayout>
#include <QLabel>
#include <QTest>

using namespace pemzo;
using namespace pemzo::testing;

namespace {

// The state a cell is put into before it is drawn. A new value needs a case in both lookName and
// Board::applyLooks.
enum class Look { normal, hover, pressed, disabled, focused };

// Gives the word appended to a cell's caption. The switch has no default, so a compiler can warn
// about an enumerator left out; the empty string after it only serves values outside the enum.
const char* lookName(Look look)
{
    switch (look) {
    case Look::normal: return "normal";
    case Look::hover: return "hover";
    case Look::pressed: return "pressed";
    case Look::disabled: return "disabled";
    case Look::focused: return "focused";
    }
    return "";
}

// One board: a grid of labelled cells on the window background.
class Board {
public:
    // The grid is constructed on m_root, which works because m_root is declared before m_grid and
    // members are initialised in declaration order.
    Board()
        : m_root(new DivuBackground)
        , m_grid(new QGridLayout(m_root))
    {
        m_grid->setContentsMargins(16, 16, 16, 16);
        m_grid->setHorizontalSpacing(18);
        m_grid->setVerticalSpacing(12);
    }
    // Deleting the root takes the layout, the cells, their labels and the added widgets with it
    // through Qt's parent ownership.
    ~Board() { delete m_root; }

    QWidget* root() const { return m_root; }

    // Puts the widget in a captioned cell and takes ownership by reparenting it, so callers pass a
    // new widget and never delete it. The look is only recorded here and takes effect in
    // applyLooks. Cells appear in the order of the calls.
    void add(const QString& caption, QWidget* widget, Look look = Look::normal)
    {
        auto* cell = new QWidget(m_root);
        auto* box = new QVBoxLayout(cell);
        box->setContentsMargins(0, 0, 0, 0);
        box->setSpacing(4);
        // A look other than normal is added to the caption, as in "slider · hover", so callers can
        // reuse one caption for several looks.
        auto* label = new DivuSectionLabel(caption + (look == Look::normal ? QString() : QStringLiteral(" · ") + QLatin1String(lookName(look))), cell);
        box->addWidget(label);
        widget->setParent(cell);
        // Left alignment keeps the widget at its own width instead of stretching it over the
        // column, which is why callers fix a width where the size hint would not do.
        box->addWidget(widget, 0, Qt::AlignLeft);
        // Takes up spare height, so that the caption and widget stay together at the top of the
        // cell.
        box->addStretch(1);
        // Fills rows of four from the left: the sixth widget, with m_count at 5, goes to row 1,
        // column 1.
        m_grid->addWidget(cell, m_count / 4, m_count % 4, Qt::AlignTop | Qt::AlignLeft);
        ++m_count;
        m_looks.append({widget, look});
    }

    // Forces each recorded look onto its widget. Call it once, after the board has been laid out,
    // because the press is aimed at the centre of the widget's current rectangle.
    void applyLooks()
    {
        for (const auto& [widget, look] : std::as_const(m_looks)) {
            switch (look) {
            case Look::normal: break;
            case Look::hover: hoverOn(widget); break;
            // No release follows, so the control is still held down when the picture is taken.
            case Look::pressed: QTest::mousePress(widget, Qt::LeftButton, {}, widget->rect().center()); break;
            case Look::disabled: widget->setEnabled(false); break;
            case Look::focused: {
                // The board is never the active window, so focus is told directly.
                QFocusEvent in(QEvent::FocusIn, Qt::TabFocusReason);
                // sendEvent delivers before it returns, so the event can live on the stack. It
                // only runs the widget's focus handling; hasFocus() stays false, so a control has
                // to draw its focus from the event to show it here.
                QApplication::sendEvent(widget, &in);
                break;
            }
            }
        }
    }

private:
    DivuBackground* m_root;
    QGridLayout* m_grid;
    int m_count = 0;
    // Plain pointers to widgets owned by the root, valid for as long as the board exists.
    QList<QPair<QWidget*, Look>> m_looks;
};

// Leaves out focused, which the fields board asks for on a single cell.
const QList<Look> allLooks = {Look::normal, Look::hover, Look::pressed, Look::disabled};

} // namespace

// Each board is drawn once light and once dark. The checks cover only rendering and writing the
// images; how they look is left to the person viewing them.
class TestDivuGallery : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Runs once before the boards, and a failure here stops them from running. An empty variable
    // counts as unset, and a folder that already exists is no error.
    void initTestCase()
    {
        const QByteArray env = qgetenv("PEMZO_GALLERY_DIR");
        m_dir = env.isEmpty() ? QCoreApplication::applicationDirPath() + QStringLiteral("/gallery") : QString::fromLocal8Bit(env);
        QVERIFY(QDir().mkpath(m_dir));
    }

    void boards_data()
    {
        QTest::addColumn<QString>("board");
        // Each name is used three times: as the row's name, as the key that fill compares, and as
        // the start of the image's file name. A name without a branch in fill would draw an empty
        // board rather than fail there.
        for (const char* name : {"buttons", "small-views", "choices", "fields", "settings", "menu-header", "voice-model"})
            QTest::newRow(name) << QString::fromLatin1(name);
    }

    // The order is fill, lay out, apply looks, draw again; the image from the first drawing is
    // dropped, as that pass only serves to place the controls.
    void boards()
    {
        QFETCH(QString, board);
        for (bool dark : {false, true}) {
            // A new board for each scheme, because applyLooks leaves controls pressed, hovered or
            // disabled and the second picture must not start from that.
            Board b;
            fill(board, b);
            b.root()->adjustSize();
            // Measured before the looks go on and used for both drawings, so the controls keep the
            // places they had when they were pressed. A small board still gets at least 200 by
            // 100.
            const QSize size = b.root()->sizeHint().expandedTo(QSize(200, 100));
            // Looks go on after the first layout, so presses land inside the controls.
            Snapshot::image(b.root(), size, dark);
            b.applyLooks();
            const auto png = Snapshot::png(b.root(), size, dark);
            // Has to come before the result is dereferenced below; on failure QVERIFY leaves the
            // function, and the board is freed on the way out.
            QVERIFY(png.has_value());
            // Gives names such as buttons-dark.png. They are the same on every run, and opening
            // with WriteOnly truncates, so a new run replaces the old pictures.
            QFile file(m_dir + QLatin1Char('/') + board + (dark ? QStringLiteral("-dark.png") : QStringLiteral("-light.png")));
            QVERIFY(file.open(QIODevice::WriteOnly));
            // Comparing the byte counts catches a short write, for instance on a full disk, as
            // well as an outright failure.
            QCOMPARE(file.write(*png), png->size());
        }
    }

private:
    // Builds the controls of one named board. They are created without a parent and handed to
    // Board::add, which owns them from then on.
    void fill(const QString& board, Board& b)
    {
        if (board == QLatin1String("buttons")) {
            // Four controls per look match the four columns of the grid, so each row shows one
            // look and each column one control. A fifth control here would break that alignment.
            for (Look look : allLooks) {
                b.add(QStringLiteral("primary"), DivuButton::primary(QStringLiteral("Download…")), look);
                b.add(QStringLiteral("secondary"), new DivuButton(QStringLiteral("Check Now")), look);
                b.add(QStringLiteral("destructive small"), DivuButton::quiet(QStringLiteral("Remove"), DivuPalette::hot()), look);
                b.add(QStringLiteral("quiet small"), DivuButton::quiet(QStringLiteral("Show"), DivuPalette::teal()), look);
            }
        } else if (board == QLatin1String("small-views")) {
            // Two looks of two controls fill exactly the first row.
            for (Look look : {Look::normal, Look::hover}) {
                b.add(QStringLiteral("row icon"), new DivuRowIconButton(QStringLiteral("xmark"), QStringLiteral("Remove"), false, {}), look);
                b.add(QStringLiteral("row icon destructive"), new DivuRowIconButton(QStringLiteral("trash"), QStringLiteral("Delete"), true, {}), look);
            }
            b.add(QStringLiteral("key caps"), new DivuKeyCap(QStringLiteral("Ctrl")));
            b.add(QStringLiteral("key cap short"), new DivuKeyCap(QStringLiteral("V")));
            b.add(QStringLiteral("status dots"), new DivuStatusDot(DivuPalette::good(), 7));
            b.add(QStringLiteral("busy dot"), new DivuStatusDot(DivuPalette::amber(), 9));
            auto* recording = new DivuShortcutField(QStringLiteral("Type a shortcut"));
            // Switched to recording before the board is drawn, since this state belongs to the
            // field and is not one of the looks.
            recording->setRecording(true);
            b.add(QStringLiteral("shortcut field"), new DivuShortcutField(QStringLiteral("Ctrl Super V")));
            b.add(QStringLiteral("shortcut recording"), recording);
            b.add(QStringLiteral("shortcut pressed"), new DivuShortcutField(QStringLiteral("Ctrl Super V")), Look::pressed);
            auto* hairline = new DivuHairline(false);
            // A line has no text to give it a width, and the cell does not stretch it, so its
            // length is set here.
            hairline->setFixedWidth(120);
            b.add(QStringLiteral("hairline"), hairline);
            auto* empty = new DivuEmptyState(QStringLiteral("waveform"), QStringLiteral("No dictations yet"),
                                             QStringLiteral("Hold the dictation key and speak; what you say shows up here and stays on this computer."),
                                             DivuButton::primary(QStringLiteral("Start")));
            // Keeps the long sentence from setting the width of the whole column.
            empty->setFixedWidth(260);
            b.add(QStringLiteral("empty state"), empty);
        } else if (board == QLatin1String("choices")) {
            for (Look look : allLooks) {
                b.add(QStringLiteral("switch on"), new DivuSwitch(QStringLiteral("On"), DivuBinding<bool>::local(true)), look);
                b.add(QStringLiteral("switch off"), new DivuSwitch(QStringLiteral("Off"), DivuBinding<bool>::local(false)), look);
                b.add(QStringLiteral("chip on"), new DivuChip(QStringLiteral("Text"), DivuBinding<bool>::local(true)), look);
                b.add(QStringLiteral("chip off"), new DivuChip(QStringLiteral("Markdown"), DivuBinding<bool>::local(false)), look);
            }
            // Each option pairs a value with its label, and the binding holds the value: 2 below
            // stands for "Week".
            const QList<DivuOption> options{{1, QStringLiteral("Day")}, {2, QStringLiteral("Week")}, {3, QStringLiteral("All time")}};
            b.add(QStringLiteral("segmented"), new DivuSegmented(QStringLiteral("Range"), options, DivuBinding<QVariant>::local(2)));
            b.add(QStringLiteral("segmented small"), new DivuSegmented(QStringLiteral("Range"), options, DivuBinding<QVariant>::local(1), true));
            b.add(QStringLiteral("segmented"), new DivuSegmented(QStringLiteral("Range"), options, DivuBinding<QVariant>::local(3)), Look::disabled);
            // 9 is not among the values 1 to 3, so this shows the control with nothing chosen.
            b.add(QStringLiteral("segmented none"), new DivuSegmented(QStringLiteral("Range"), options, DivuBinding<QVariant>::local(9)));
            b.add(QStringLiteral("menu picker"), new DivuMenuPicker(QStringLiteral("Keep"), options, DivuBinding<QVariant>::local(3)));
            // 0 matches no option either, which gives the picker's counterpart of the segmented
            // control without a choice.
            b.add(QStringLiteral("menu picker none"), new DivuMenuPicker(QStringLiteral("Keep"), options, DivuBinding<QVariant>::local(0)));
            b.add(QStringLiteral("menu picker"), new DivuMenuPicker(QStringLiteral("Keep"), options, DivuBinding<QVariant>::local(1)), Look::hover);
            for (Look look : allLooks) {
                // The range starts at 0.05, not at zero, so 0.6 lies at (0.6 - 0.05) / 0.95, about
                // 58 percent of the range.
                auto* slider = new DivuSlider(QStringLiteral("Volume"), 0.05, 1, DivuBinding<double>::local(0.6));
                slider->setFixedWidth(160);
                b.add(QStringLiteral("slider"), slider, look);
            }
            b.add(QStringLiteral("info"), new DivuInfoButton(QStringLiteral("Explains."), QStringLiteral("Sounds")));
            b.add(QStringLiteral("info"), new DivuInfoButton(QStringLiteral("Explains."), QStringLiteral("Sounds")), Look::hover);
        } else if (board == QLatin1String("fields")) {
            auto* field = new DivuField(false);
            field->setText(QStringLiteral("Plain text"));
            field->setFixedWidth(180);
            auto* mono = new DivuField(true);
            mono->setText(QStringLiteral("gsk_1234abcd"));
            mono->setFixedWidth(180);
            auto* empty = new DivuField(false);
            empty->setPlaceholderText(QStringLiteral("Placeholder"));
            empty->setFixedWidth(180);
            b.add(QStringLiteral("field"), field);
            auto* focused = new DivuField(false);
            focused->setText(QStringLiteral("Has the focus"));
            focused->setFixedWidth(180);
            // The only cell with the focused look. It sits beside the plain field, so the two
            // outlines can be compared.
            b.add(QStringLiteral("field"), focused, Look::focused);
            b.add(QStringLiteral("field monospaced"), mono);
            b.add(QStringLiteral("field placeholder"), empty);
            b.add(QStringLiteral("stepper"), new DivuStepper(QStringLiteral("Speed"), QStringLiteral("40 wpm"), DivuBinding<qint64>::local(40), 10, 150, 5));
            // The shown text is passed apart from the number, so the two have to be kept equal by
            // hand. With 10 as both value and lower bound, minus is drawn off.
            b.add(QStringLiteral("stepper at lower bound"), new DivuStepper(QStringLiteral("Speed"), QStringLiteral("10 wpm"), DivuBinding<qint64>::local(10), 10, 150, 5));
            b.add(QStringLiteral("stepper disabled"), new DivuStepper(QStringLiteral("Speed"), QStringLiteral("40 wpm"), DivuBinding<qint64>::local(40), 10, 150, 5), Look::disabled);
            // Covers the empty bar, which still shows a dot, the half-full one, and a value above
            // 1, which is drawn as full.
            for (double v : {0.0, 0.5, 1.3}) {
                auto* bar = new DivuProgressBar(v, 5, QStringLiteral("Download"));
                bar->setFixedWidth(160);
                b.add(QStringLiteral("progress %1").arg(v), bar);
            }
            b.add(QStringLiteral("tile lit"), new DivuIconTile(QStringLiteral("waveform"), true, 34));
            b.add(QStringLiteral("tile"), new DivuIconTile(QStringLiteral("waveform"), false, 34));
            b.add(QStringLiteral("tile 30 lit"), new DivuIconTile(QStringLiteral("link"), true, 30));
        } else if (board == QLatin1String("settings")) {
            // The whole page goes into one cell. Its sections are added in the order they should
            // appear, from top to bottom.
            auto* page = new DivuSettingsPage(QStringLiteral("General"));
            auto* section = new DivuSettingsSection(QStringLiteral("History"), QStringLiteral("How many clips are kept."),
                                                    QStringLiteral("Older clips are removed when the history is full. Pinned clips are never removed, whatever the limit says, and they count towards it."),
                                                    DivuPalette::muted(), DivuButton::quiet(QStringLiteral("Clear"), DivuPalette::hot()));
            // Carries a short text and a much longer one, so the picture shows how the row copes
            // with both.
            section->addRow(new DivuToggleRow(QStringLiteral("Paste directly"), QStringLiteral("Pastes the chosen clip into the front app."),
                                              QStringLiteral("Choosing a clip pastes it at once into the app you were using, so you do not have to press Ctrl+V yourself afterwards, which saves a step every time."),
                                              DivuBinding<bool>::local(true)));
            section->addRow(new DivuSettingsRow(QStringLiteral("On disk"), std::nullopt, std::nullopt, DivuPalette::muted(), QStringLiteral("12.4 MB")));
            // The stored number and its label are separate: the choice is 2000, while the menu
            // reads "2,000".
            const QList<DivuOption> limits{{500, QStringLiteral("500")}, {2000, QStringLiteral("2,000")}, {10000, QStringLiteral("10,000")}};
            section->addRow(new DivuSettingsRow(QStringLiteral("Keep"), std::nullopt, std::nullopt, DivuPalette::muted(),
                                                new DivuMenuPicker(QStringLiteral("Keep"), limits, DivuBinding<QVariant>::local(500))));
            page->addSection(section);
            auto* choices = new DivuSettingsSection(QStringLiteral("Appearance"), std::nullopt, std::nullopt, DivuPalette::muted());
            // The result is not kept, because these rows receive the section's card directly
            // instead of going through addRow. Their values are strings, and "dark" picks the
            // third.
            new DivuChoiceRows(choices->card(), {{QStringLiteral("system"), QStringLiteral("System")}, {QStringLiteral("light"), QStringLiteral("Light")}, {QStringLiteral("dark"), QStringLiteral("Dark")}},
                               DivuBinding<QVariant>::local(QStringLiteral("dark")));
            page->addSection(choices);
            // A section without a title, with the hot colour passed where the other sections pass
            // the muted one.
            auto* warning = new DivuSettingsSection(std::nullopt, QStringLiteral("hidden"), QStringLiteral("This key could not be read."), DivuPalette::hot());
            warning->addRow(new DivuSettingsRow(QStringLiteral("Key"), std::nullopt, std::nullopt, DivuPalette::muted(), new DivuField(true)));
            page->addSection(warning);
            // With a fixed size the page, and not the length of its texts, decides how large this
            // board becomes.
            page->setFixedSize(460, 620);
            b.add(QStringLiteral("page"), page);
        } else if (board == QLatin1String("menu-header")) {
            // The state is filled in by position, and its third and fourth values are both bools,
            // so swapping them would still compile. Among these four, only "paused" sets the
            // fourth and only "not linked" clears the third.
            b.add(QStringLiteral("linked"), new DivuMenuHeader({QStringLiteral("Connected"), DivuTone::good, true, false, QStringLiteral("Pixel · active now")}));
            b.add(QStringLiteral("paused"), new DivuMenuHeader({QStringLiteral("Syncing paused"), DivuTone::idle, true, true, std::nullopt}));
            b.add(QStringLiteral("connecting"), new DivuMenuHeader({QStringLiteral("Connecting…"), DivuTone::busy, true, false, std::nullopt}));
            b.add(QStringLiteral("not linked"), new DivuMenuHeader({QStringLiteral("Offline"), DivuTone::bad, false, false, std::nullopt}));
        } else if (board == QLatin1String("voice-model")) {
            // Builds a row of fixed width, so the four states can be compared at the same size.
            auto row = [](DivuVoiceModelState s) {
                auto* r = new DivuVoiceModelRow(s);
                r->setFixedWidth(420);
                return r;
            };
            b.add(QStringLiteral("not here"), row({false, false, QStringLiteral("Not on this computer yet"), std::nullopt, QStringLiteral("About 600 MB"), std::nullopt, std::nullopt, false}));
            // The 42% in the text and the 0.42 are separate values, so a change to one needs the
            // same change to the other.
            b.add(QStringLiteral("downloading"), row({false, false, QStringLiteral("Voice model"), std::nullopt, QStringLiteral("About 600 MB"), QStringLiteral("Downloading… 42%"), 0.42, false}));
            // Like the download above but with no fraction, and the only state here whose last
            // flag is set.
            b.add(QStringLiteral("failed"), row({false, false, QStringLiteral("Voice model"), std::nullopt, QStringLiteral("About 600 MB"), QStringLiteral("The download failed."), std::nullopt, true}));
            // The only state with its first two flags set, and the only one that fills in the
            // fourth value.
            b.add(QStringLiteral("ready"), row({true, true, QStringLiteral("Voice model 3"), QStringLiteral("+12% on your voice"), QStringLiteral("Tuned to your voice"), std::nullopt, std::nullopt, false}));
        }
    }

    // Set by initTestCase and read by each run of boards; it has no trailing slash, so the
    // separator is added where file names are built.
    QString m_dir;
};

// Generates main() with the application object that must exist before a board creates its first
// widget.
QTEST_MAIN(TestDivuGallery)
#include "TestDivuGallery.moc"
