// The pill's pictures: one recipe over a fresh model for every state.

#include "PemzoClipboardKit/Previews/ShotList.h"

#include "PemzoClipboardKit/Pill/PillView.h"

#include <QTest>

using namespace pemzo;

namespace {

using Phase = PillModel::Phase;

// Searches the four groups, numbered from 1, and gives nullopt when no recipe has the name. The
// tests dereference the result at once, so the names they pass have to exist.
std::optional<Previews::PillShot> recipeNamed(const QString& name)
{
    for (int group = 1; group <= 4; ++group)
        for (const Previews::PillShot& recipe : Previews::pillShots(group))
            if (recipe.name == name)
                return recipe;
    return std::nullopt;
}

} // namespace

class TestPillShots : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void loudLevels_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<double>("level");
        // (j / 26 + 0.4) × ((0.5 sin(0.7 j) + 0.5)² × 0.03) + 0.004, worked out apart.
        QTest::newRow("first") << 0 << 0.007;
        // For j = 5: 5 / 26 + 0.4 = 0.5923, and 0.5 sin(3.5) + 0.5 = 0.3246, whose square times
        // 0.03 is 0.003161. Their product, 0.001872, plus 0.004 gives 0.005872.
        QTest::newRow("fifth") << 5 << 0.005872354585206614;
        QTest::newRow("middle") << 13 << 0.015745138304481016;
        QTest::newRow("last") << 25 << 0.004006066589319456;
    }

    void loudLevels()
    {
        QFETCH(int, index);
        QFETCH(double, level);
        const QList<float> levels = Previews::loudLevels();
        QCOMPARE(levels.size(), PillModel::levelCount);
        // The levels are floats, so the table's double is narrowed first; QCOMPARE then allows for
        // float rounding.
        QCOMPARE(levels.at(index), float(level));
    }

    void theRecipeSetsTheModel()
    {
        const QDateTime now = QDateTime::currentDateTime();
        const Previews::Shot shot = Previews::pill(*recipeNamed(QStringLiteral("pill-noisy-isolation")), now);
        QCOMPARE(shot.size, PillView::panelSize);
        QVERIFY(shot.dark);
        const PillModel* model = Previews::pillModel(shot);
        QVERIFY(model);
        QCOMPARE(model->phase(), Phase::done(QStringLiteral("Noisy here"), true));
        // The action may be unset, and QVERIFY leaves the test before its title would be read.
        QVERIFY(model->action);
        QCOMPARE(model->action->title, QStringLiteral("Turn on Voice Isolation"));
        QCOMPARE(model->detail(),
                 std::optional(QStringLiteral("Voice Isolation keeps only your voice. The desktop asks you to pick it.")));
        QCOMPARE(model->theme(), PillTheme::paper);
        // Fields a shot doesn't set keep the model's first values.
        const PillModel fresh;
        QCOMPARE(model->levels(), fresh.levels());
        QCOMPARE(model->modeName(), fresh.modeName());
        QCOMPARE(model->engine(), fresh.engine());
        // findChild looks below the widget, so the view has to sit inside the shot's widget, not
        // be that widget.
        QVERIFY(shot.widget->findChild<PillView*>());
    }

    void startingMicDiffersOnlyInTheMicrophone()
    {
        const QDateTime now = QDateTime::currentDateTime();
        const Previews::Shot listening = Previews::pill(*recipeNamed(QStringLiteral("pill-listening")), now);
        const Previews::Shot starting = Previews::pill(*recipeNamed(QStringLiteral("pill-starting-mic")), now);
        // The models go with their shots, which is why both shots stay in locals for the whole
        // test.
        const PillModel& a = *Previews::pillModel(listening);
        const PillModel& b = *Previews::pillModel(starting);
        QVERIFY(a.micReady());
        QVERIFY(!b.micReady());
        QCOMPARE(a.levels(), Previews::loudLevels());
        // Until the microphone is ready the levels stay those of a new model, in place of the loud
        // sample.
        QCOMPARE(b.levels(), PillModel().levels());
        QCOMPARE(a.phase(), b.phase());
        QCOMPARE(a.phase(), Phase::listening(true, false));
        QCOMPARE(a.theme(), b.theme());
        QCOMPARE(a.detail(), b.detail());
        QCOMPARE(a.loading(), b.loading());
        // Equal because both shots were built from one now; two readings of the clock could
        // differ.
        QCOMPARE(a.started(), b.started());
        QCOMPARE(a.modeName(), QStringLiteral("Email"));
        QCOMPARE(b.modeName(), a.modeName());
        QCOMPARE(b.modeIcon(), a.modeIcon());
        QCOMPARE(b.engine(), a.engine());
    }

    void startedBeforeTheList_data()
    {
        QTest::addColumn<QString>("name");
        // How long before the given now the pill says it started.
        QTest::addColumn<int>("seconds");
        QTest::addColumn<bool>("loading");
        QTest::newRow("most") << "pill-inserted" << 7 << false;
        QTest::newRow("latched") << "pill-listening-local-latched" << 74 << false;
        QTest::newRow("loading") << "pill-loading" << 1 << true;
    }

    void startedBeforeTheList()
    {
        QFETCH(QString, name);
        QFETCH(int, seconds);
        QFETCH(bool, loading);
        const QDateTime now = QDateTime::currentDateTime();
        const Previews::Shot shot = Previews::pill(*recipeNamed(name), now);
        QCOMPARE(Previews::pillModel(shot)->started(), now.addSecs(-seconds));
        QCOMPARE(Previews::pillModel(shot)->loading(), loading);
        // However long the list takes to draw, the pill reads the time it was made.
        QTest::qWait(1100);
        // After the wait of 1.1 s, a clock still running would read 75 seconds for the latched
        // pill; the layout has to go on giving 74.
        const PillView::Item* clock = shot.widget->findChild<PillView*>()->layout().find(PillView::Element::clock);
        // The item is looked up for each row but read only where the pill is listening and not
        // loading.
        if (Previews::pillModel(shot)->isListening() && !loading)
            QCOMPARE(clock->text, PillView::elapsed(seconds));
    }

    void theSameResultInBothThemes()
    {
        const auto paper = *recipeNamed(QStringLiteral("pill-inserted-groq-slow"));
        const auto rado = *recipeNamed(QStringLiteral("pill-noir-inserted"));
        // Compares the recipes themselves, with no model or widget built, so a difference here
        // comes from the recipe list and not from drawing.
        QCOMPARE(paper.phase, rado.phase);
        QCOMPARE(paper.detail, rado.detail);
        QVERIFY(paper.theme != rado.theme);
    }
};

// The shots build widgets, which need the full application object and not the guiless one.
QTEST_MAIN(TestPillShots)
#include "TestPillShots.moc"
