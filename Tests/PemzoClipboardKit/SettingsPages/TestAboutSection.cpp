/*
 * Checks the texts, the visibility and the open state of the About section and of its "What's new"
 * list, with no window ever shown. Most cases build an AppState from values made here and hand it
 * to an AboutSection, or give a WhatsNewSection its version and its table directly. Two cases,
 * theBundlesCarryTheNewestVersion and aboutOpensTheRunningRelease, read the real Changelog, so
 * they also tie that table to the program. The edition is set for the whole process by one of the
 * tests and dropped once at the end.
 */
#include "PemzoClipboardKit/RecordingActions.h"

#include "PemzoClipboardKit/Controller/AppState.h"
#include "PemzoClipboardKit/Changelog.h"
#include "PemzoClipboardKit/Design/DivuButton.h"
#include "PemzoClipboardKit/Design/DivuInfoButton.h"
#include "PemzoClipboardKit/Design/DivuSettingsRow.h"
#include "PemzoClipboardKit/Design/DivuSettingsSection.h"
#include "PemzoClipboardKit/Design/DivuText.h"
#include "PemzoClipboardKit/SettingsPages/AboutSection.h"
#include "PemzoClipboardKit/SettingsPages/WhatsNewSection.h"
#include "PemzoSyncCore/Edition.h"

#include <QAccessible>
#include <QJsonObject>
#include <QTest>

using namespace pemzo;
using namespace pemzo::test;

namespace {

using Releases = QList<Changelog::Release>;

// Runs the events already queued, so that an update a setter posted has reached the widgets before
// the next check. It doesn't wait for events that come later.
void settle() { QCoreApplication::processEvents(); }

// Without a build the CFBundleVersion key is left out altogether rather than stored empty, which
// is the case the "without" row of versionRow() needs.
BundleInfo bundle(const QString& version, const std::optional<QString>& build)
{
    QJsonObject values{{"BundleIdentifier", "app.pemzo.mac"}, {"CFBundleShortVersionString", version}};
    if (build)
        values.insert("CFBundleVersion", *build);
    return BundleInfo(values);
}

const Releases sample{
    {"2.0", 20, "2026-05-01", "Newest", {"One", "Two"}},
    {"1.2", std::nullopt, "2026-04-01", "Middle", {"Three"}},
    {"1.0", 10, "first of April", "Oldest", {"Four"}},
};

// Gives null for a version without a row. The callers use the result unchecked, so they may ask
// only for versions in the table they passed in.
WhatsNewRow* rowOf(const WhatsNewSection& section, const QString& version)
{
    for (WhatsNewRow* row : section.rows()) {
        if (row->version() == version)
            return row;
    }
    return nullptr;
}

} // namespace

class TestAboutSection : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // rowContents() expects the day first, "1 May 2026", so the locale is fixed before each test
    // instead of being taken from the computer.
    void init() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedKingdom)); }
    // textsPerBuild() leaves its last edition in force, so in a full run the tests after it see
    // the personal one until this drops the override.
    void cleanupTestCase() { Edition::setCurrentForTesting(std::nullopt); }

    void versionRow_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<std::optional<QString>>("build");
        QTest::addColumn<QString>("shown");
        // A value streamed into a row must have exactly its column's type, so the build is wrapped
        // by hand; a bare "34" would go in as a QString and not fit the column.
        QTest::newRow("with a build") << "1.2" << std::optional<QString>("34") << "1.2 (build 34)";
        QTest::newRow("without") << "1.2" << std::optional<QString>() << "1.2";
    }

    void versionRow()
    {
        QFETCH(QString, version);
        QFETCH(std::optional<QString>, build);
        QFETCH(QString, shown);
        AppState state(bundle(version, build));
        AboutSection about(state);
        QCOMPARE(AboutSection::valueOf(about.versionRow()), shown);
    }

    // What the section lists is what the build carries: the speech model it
    // takes, and the local polish only with the server beside the program.
    void textsPerBuild_data()
    {
        QTest::addColumn<bool>("publicEdition");
        QTest::addColumn<bool>("fineTuned");
        QTest::addColumn<bool>("localPolish");
        QTest::addColumn<QString>("engine");
        QTest::addColumn<QString>("creditsStart");
        const QString fineTunedCredit =
            QStringLiteral("Pemzo Speech is NVIDIA Parakeet TDT 0.6B v2 (CC-BY-4.0) fine-tuned by Pemzo");
        // Only the start of the credits is compared, so this row can stop after the model's
        // credit. The engine's version is spelled out in each row and has to change together with
        // the one the section shows.
        QTest::newRow("public, fine-tuned, with the server")
            << true << true << true << "sherpa-onnx 1.13.8 · Pemzo Speech 0.6B" << fineTunedCredit;
        QTest::newRow("public, published model, no server")
            << true << false << false << "sherpa-onnx 1.13.8 · Parakeet TDT 0.6B v2"
            << "NVIDIA Parakeet TDT 0.6B v2 is licensed CC-BY-4.0; sherpa-onnx is open source.";
        QTest::newRow("personal, with the server")
            << false << false << true << "sherpa-onnx 1.13.8 · Parakeet TDT 0.6B v2"
            << "NVIDIA Parakeet TDT 0.6B v2 is licensed CC-BY-4.0; sherpa-onnx and llama.cpp are open source.";
    }

    void textsPerBuild()
    {
        QFETCH(bool, publicEdition);
        QFETCH(bool, fineTuned);
        QFETCH(bool, localPolish);
        QFETCH(QString, engine);
        QFETCH(QString, creditsStart);
        Edition edition = publicEdition ? Edition::publicEdition(QStringLiteral("app.pemzo.mac.tests")) : Edition::personal();
        // Set before the state and the section are made, so that both are built under the row's
        // edition.
        Edition::setCurrentForTesting(edition);
        AppState state;
        state.setLocalModelName(QStringLiteral("Gemma 4 E2B"));
        // What the build carries is passed in, so no row depends on a model or a server lying
        // beside the test program.
        AboutSection about(state, {fineTuned, localPolish});
        QCOMPARE(about.appSection()->titleText()->text(), edition.appName);
        const QString credits = about.appSection()->infoButton()->text();
        QVERIFY2(credits.startsWith(creditsStart), qPrintable(credits));
        QVERIFY(credits.endsWith(QStringLiteral(" Groq sees text only when a style or a rewrite uses it.")));
        QVERIFY(credits.contains(QStringLiteral("Dictation is decoded on this computer;")));
        // The expected start of the first row ends before the open source programs are named, so
        // this line is what checks that llama.cpp is credited there.
        QCOMPARE(credits.contains(QStringLiteral("llama.cpp")), localPolish);
        QCOMPARE(AboutSection::valueOf(about.voiceEngineRow()), engine);
        QCOMPARE(about.localPolishRow() != nullptr, localPolish);
        // Without the server there is no row at all, not a hidden one: localPolishRow() is null
        // and the checks below would go through it.
        if (!localPolish)
            return;
        QCOMPARE(AboutSection::valueOf(about.localPolishRow()), QStringLiteral("llama.cpp b11887 · Gemma 4 E2B"));
        // The row has to follow a model name that changes after the section is built: the part
        // after the dot goes from E2B to E4B while the server's version stays.
        state.setLocalModelName(QStringLiteral("Gemma 4 E4B"));
        settle();
        QCOMPARE(AboutSection::valueOf(about.localPolishRow()), QStringLiteral("llama.cpp b11887 · Gemma 4 E4B"));
    }

    // The bundles name the newest release of "What's new".
    void theBundlesCarryTheNewestVersion_data()
    {
        QTest::addColumn<QString>("file");
        QTest::newRow("personal, in the build folder") << "bundle.json";
        QTest::newRow("public, installed") << "bundle.public.json";
    }

    void theBundlesCarryTheNewestVersion()
    {
        QFETCH(QString, file);
        // The bundle files are read from the source tree. When the test is started by hand without
        // its path, each row is skipped rather than failed.
        const QByteArray source = qgetenv("PEMZO_SOURCE_DIR");
        if (source.isEmpty())
            QSKIP("PEMZO_SOURCE_DIR is not set (ctest sets it)");
        const BundleInfo bundle = BundleInfo::fromFile(QString::fromLocal8Bit(source) + "/Sources/PemzoClipboard/" + file);
        // Relies on the table holding at least one release and being ordered newest first.
        const Changelog::Release newest = Changelog::releases().first();
        QCOMPARE(AppState::bundleVersion(bundle), std::optional(newest.version));
        // A release may lack a build, but the newest one may not; checked here because the next
        // line dereferences it.
        QVERIFY(newest.build);
        // The changelog keeps the build as a number and the bundle gives it as text, so 25 is
        // compared as "25".
        QCOMPARE(AppState::bundleBuild(bundle), std::optional(QString::number(*newest.build)));
    }

    void updatesOnlyWhenTheyCanBeChecked()
    {
        AppState state;
        RecordingActions recorder(state);
        AboutSection about(state);
        // The section is never shown, so isVisible() would be false for every row. isVisibleTo()
        // tells whether the row would appear if the section did.
        QVERIFY(!about.updatesRow()->isVisibleTo(&about));
        state.setCanUpdate(true);
        settle();
        QVERIFY(about.updatesRow()->isVisibleTo(&about));
        QCOMPARE(about.checkForUpdates()->text(), QStringLiteral("Check for Updates…"));
        about.checkForUpdates()->click();
        QCOMPARE(recorder.names(), QStringList{"checkForUpdates"});
    }

    void initiallyOpen_data()
    {
        QTest::addColumn<QString>("current");
        QTest::addColumn<Releases>("releases");
        QTest::addColumn<QString>("open");
        QTest::newRow("running version") << "1.2" << sample << "1.2";
        QTest::newRow("development build: the newest") << "development build" << sample << "2.0";
        QTest::newRow("empty table") << "1.2" << Releases{} << "";
    }

    void initiallyOpen()
    {
        QFETCH(QString, current);
        QFETCH(Releases, releases);
        QFETCH(QString, open);
        WhatsNewSection section(current, releases);
        // Comparing the whole set also shows that no second release starts open.
        QCOMPARE(section.open(), QSet<QString>{open});
        // With "development build" the conditions below part ways: 2.0 is open, but no row has the
        // running version, so none carries the mark.
        for (WhatsNewRow* row : section.rows()) {
            QCOMPARE(row->body()->isVisibleTo(&section), row->version() == open);
            QCOMPARE(row->heading()->pointsDown(), row->version() == open);
            // The mark goes only on the running version, newest or not.
            QCOMPARE(row->heading()->tag(), row->version() == current ? QStringLiteral("this computer") : QString());
        }
    }

    void rowsToggleOnTheirOwn()
    {
        WhatsNewSection section(QStringLiteral("1.2"), sample);
        WhatsNewRow* newest = rowOf(section, QStringLiteral("2.0"));
        WhatsNewRow* middle = rowOf(section, QStringLiteral("1.2"));
        // The section starts with only 1.2 open. Opening 2.0 must leave it open, closing 1.2 must
        // leave 2.0 open, and a second click on 1.2 brings it back.
        newest->heading()->click();
        QCOMPARE(section.open(), (QSet<QString>{"1.2", "2.0"}));
        middle->heading()->click();
        QCOMPARE(section.open(), QSet<QString>{"2.0"});
        QVERIFY(!middle->body()->isVisibleTo(&section));
        middle->heading()->click();
        QCOMPARE(section.open(), (QSet<QString>{"1.2", "2.0"}));
        QVERIFY(newest->body()->isVisibleTo(&section));
    }

    void rowContents()
    {
        WhatsNewSection section(QStringLiteral("1.2"), sample);
        QCOMPARE(section.titleText()->text(), QStringLiteral("What's new"));
        WhatsNewRow* newest = rowOf(section, QStringLiteral("2.0"));
        QStringList changes;
        for (DivuText* text : newest->changeTexts())
            changes << text->text();
        QCOMPARE(changes, (QStringList{"One", "Two"}));
        QCOMPARE(newest->buildText()->text(), QStringLiteral("Build 20"));
        QCOMPARE(newest->heading()->date(), QStringLiteral("1 May 2026"));
        // The name joins the version and the title. Qt keeps the interface in its own cache, so
        // the test must not delete it.
        QCOMPARE(QAccessible::queryAccessibleInterface(newest->heading())->text(QAccessible::Name),
                 QStringLiteral("Version 2.0, Newest"));
        // A release without a build has no build text at all, so callers of buildText() must
        // expect null.
        QVERIFY(!rowOf(section, QStringLiteral("1.2"))->buildText());
        // A date that doesn't read is shown as stored.
        QCOMPARE(rowOf(section, QStringLiteral("1.0"))->heading()->date(), QStringLiteral("first of April"));
    }

    // Uses the real changelog, so 0.10.2 has to stay listed there; otherwise no row could match
    // the running version.
    void aboutOpensTheRunningRelease()
    {
        AppState state(bundle(QStringLiteral("0.10.2"), QStringLiteral("25")));
        AboutSection about(state);
        QCOMPARE(about.whatsNew()->current(), QStringLiteral("0.10.2"));
        QCOMPARE(about.whatsNew()->open(), QSet<QString>{"0.10.2"});
        QCOMPARE(about.whatsNew()->rows().size(), Changelog::releases().size());
    }
};

// The main function made here creates the application object that widgets need. The .moc include
// has to follow because the Q_OBJECT class is declared in a .cpp file.
QTEST_MAIN(TestAboutSection)
#include "TestAboutSection.moc"
