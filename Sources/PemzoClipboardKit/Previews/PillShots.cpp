/*
 * Turns short recipes into ready-to-show pictures of the pill. pillShots picks the recipes of one
 * numbered group, which are plain values built by listening and result; pill then fills a
 * PillModel from one recipe and puts a PillView over a grey backdrop. The shot owns the model and
 * the clock that the widget refers to, so they are handed to it before the widget is built.
 * pillModel goes the other way and finds the model behind a finished shot.
 */
#include "PemzoClipboardKit/Previews/ShotList.h"

#include "PemzoClipboardKit/Delivery/TextInserter.h"
#include "PemzoClipboardKit/Pill/PillView.h"
#include "PemzoClipboardKit/Previews/Previews.h"
#include "PemzoSyncCore/Edition.h"

#include <QLinearGradient>
#include <QPainter>
#include <QStackedLayout>

#include <cmath>

namespace pemzo::Previews {

namespace {

using Phase = PillModel::Phase;

// The pill hangs from the top of a grey backdrop, as it would over a window.
class PillBackdrop final : public QWidget {
public:
    // Keeps a reference to the model and hands the clock on to the view, so both must outlive the
    // backdrop. Time stands still on the clock that pill passes, but the scheduler is the real
    // main one.
    PillBackdrop(PillModel& model, const Clock& clock) : m_model(model)
    {
        auto* stack = new QStackedLayout(this);
        stack->setContentsMargins(0, 0, 0, 0);
        stack->addWidget(new PillView(model, clock, Scheduler::main(), this));
    }

    // A const backdrop still gives a changeable model, because the member is a reference;
    // pillModel relies on this to return a plain pointer from a const Shot.
    PillModel& model() const { return m_model; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        QLinearGradient gradient(0, 0, 0, height());
        gradient.setColorAt(0, QColor::fromRgbF(0.22f, 0.22f, 0.22f));
        gradient.setColorAt(1, QColor::fromRgbF(0.12f, 0.12f, 0.12f));
        painter.fillRect(rect(), gradient);
    }

private:
    PillModel& m_model;
};

// The name is read as Latin-1, so keep it to plain ASCII. Setting mode makes pill fill in the
// mode's name, icon and engine, which result leaves to the recipe's default.
PillShot listening(const char* name, PillTheme theme, bool loud, bool micReady)
{
    PillShot shot;
    shot.name = QString::fromLatin1(name);
    shot.theme = theme;
    shot.phase = Phase::listening(true, false);
    shot.micReady = micReady;
    shot.loud = loud;
    shot.mode = true;
    return shot;
}

// Despite its name this also builds listening, transcribing and other unfinished phases; whatever
// isn't passed in keeps PillShot's default, and callers change it on the returned value.
PillShot result(const char* name, PillTheme theme, const Phase& phase, const std::optional<QString>& detail)
{
    PillShot shot;
    shot.name = QString::fromLatin1(name);
    shot.theme = theme;
    shot.phase = phase;
    shot.detail = detail;
    return shot;
}

const QString slowPolish = QStringLiteral("Groq took too long, inserted as heard");

} // namespace

QList<float> loudLevels()
{
    QList<float> levels;
    for (int j = 0; j < PillModel::levelCount; ++j) {
        // The wave runs from 0 to 1 and is squared, which narrows the peaks, while the first
        // factor grows with j so later bars rise higher. At j = 0 the wave is 0.5, giving 0.4 ×
        // (0.25 × 0.03) + 0.004 = 0.007; no level falls below 0.004.
        const double wave = 0.5 * std::sin(0.7 * j) + 0.5;
        levels.append(float((j / 26.0 + 0.4) * (wave * wave * 0.03) + 0.004));
    }
    return levels;
}

Shot pill(const PillShot& recipe, const QDateTime& now)
{
    auto model = std::make_unique<PillModel>();
    model->setTheme(recipe.theme);
    model->setPhase(recipe.phase);
    model->setMicReady(recipe.micReady);
    // The action gets the recipe's title and an empty callback, so pressing it in a preview does
    // nothing.
    if (recipe.action)
        model->action = PillModel::Action{*recipe.action, [] {}};
    model->setDetail(recipe.detail);
    model->setLoading(recipe.loading);
    // The start is counted back from the same moment the still clock reads, so the elapsed time is
    // exact: 74 seconds puts it 74,000 ms before now. Fractions are rounded to the nearest
    // millisecond.
    model->setStarted(now.addMSecs(-qint64(std::llround(recipe.seconds * 1000))));
    if (recipe.mode) {
        model->setModeName(QStringLiteral("Email"));
        model->setModeIcon(QStringLiteral("envelope"));
        model->setEngine(QStringLiteral("This computer"));
    }
    if (recipe.loud)
        model->setLevels(loudLevels());

    Shot shot(recipe.name, PillView::panelSize, true);
    // The pill's clock reads the time the list was made.
    const StillClock& clock = shot.keep(std::make_unique<StillClock>(now));
    // The local pointer is empty after this move, so the widget must be built from the reference
    // that keep returns.
    PillModel& kept = shot.keep(std::move(model));
    shot.setWidget(std::make_unique<PillBackdrop>(kept, clock));
    return shot;
}

// PillBackdrop is private to this file, so other code reaches the model through here. The answer
// is null when the shot has no widget or another kind of widget, and the pointer is good only
// while the shot keeps its model.
PillModel* pillModel(const Shot& shot)
{
    const auto* backdrop = dynamic_cast<const PillBackdrop*>(shot.widget.get());
    return backdrop ? &backdrop->model() : nullptr;
}

// An unknown group gives an empty list, not an error. Cases that declare locals need their own
// braces, since a switch may not jump past an initialised variable into a later case.
QList<PillShot> pillShots(int group)
{
    const QString app = Edition::current().appName;
    switch (group) {
    case 1:
        return {
            listening("pill-listening", PillTheme::paper, true, true),
            listening("pill-starting-mic", PillTheme::paper, false, false),
            listening("pill-noir-listening", PillTheme::rado, true, true),
            result("pill-noir-inserted", PillTheme::rado, Phase::done(QStringLiteral("Inserted · 18 words"), true),
                   slowPolish),
            result("pill-noir-failed", PillTheme::rado, Phase::failed(QStringLiteral("The microphone gave no sound")),
                   QStringLiteral("The recording is kept in Recent dictations.")),
        };
    case 2: {
        // Built with result because listening fixes the phase's two flags as true and false and
        // turns the mode on; this shot needs the flags the other way round.
        PillShot latched = result("pill-listening-local-latched", PillTheme::paper, Phase::listening(false, true),
                                  std::nullopt);
        latched.seconds = 74;
        latched.loud = true;
        PillShot loading = result("pill-loading", PillTheme::paper, Phase::listening(false, false), std::nullopt);
        loading.loading = true;
        loading.seconds = 1;
        return {
            latched,
            loading,
            result("pill-secure-input", PillTheme::paper, Phase::listening(false, false),
                   QStringLiteral("Secure input is on in Terminal: Right Alt can't be seen. Click here to finish.")),
            result("pill-transcribing", PillTheme::paper, Phase::transcribing(), std::nullopt),
            result("pill-polishing", PillTheme::paper, Phase::polishing(), std::nullopt),
            result("pill-inserted", PillTheme::paper, Phase::done(QStringLiteral("Inserted · 42 words"), true),
                   std::nullopt),
            result("pill-inserted-groq-slow", PillTheme::paper,
                   Phase::done(QStringLiteral("Inserted · 18 words"), true), slowPolish),
            result("pill-copied", PillTheme::paper, Phase::done(QStringLiteral("Copied. Press Ctrl+V."), false),
                   TextInserter::accessibilitySentence),
            result("pill-failed", PillTheme::paper, Phase::failed(QStringLiteral("Pemzo can't use the microphone")),
                   QStringLiteral("Allow Pemzo to use the microphone in your desktop's privacy settings.")),
        };
    }
    case 3:
        return {result("pill-rewriting", PillTheme::paper, Phase::rewriting(QStringLiteral("Professional")),
                       QStringLiteral("Could you please send me the report by Friday? Thank you."))};
    case 4: {
        // The one recipe here with an action, set after result because that helper has no
        // parameter for it.
        PillShot noisy = result("pill-noisy-isolation", PillTheme::paper, Phase::done(QStringLiteral("Noisy here"), true),
                                QStringLiteral("Voice Isolation keeps only your voice. The desktop asks you to pick it."));
        noisy.action = QStringLiteral("Turn on Voice Isolation");
        return {
            result("pill-move-closer", PillTheme::paper, Phase::done(QStringLiteral("Move a little closer"), true),
                   QStringLiteral("Your voice reached the computer quietly, close to the room's own sound. From "
                                  "arm's length it hears the room more than you.")),
            noisy,
            result("pill-pick-isolation", PillTheme::paper, Phase::done(QStringLiteral("Pick Voice Isolation"), true),
                   QStringLiteral("Top right of your screen: Mic Mode › Voice Isolation for ") + app
                       + QStringLiteral(", not Cursor.")),
            result("pill-isolation-on", PillTheme::paper, Phase::done(QStringLiteral("Voice Isolation is on"), true),
                   QStringLiteral("From now on ") + app + QStringLiteral(" hears only your voice.")),
        };
    }
    default:
        return {};
    }
}

} // namespace pemzo::Previews
