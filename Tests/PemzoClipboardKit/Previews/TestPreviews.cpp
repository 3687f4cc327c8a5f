// The sample user behind the pictures and the window checks: its clips,
// history model, UI state, insights and picture.

#include "PemzoClipboardKit/Previews/Previews.h"

#include "PemzoClipboardKit/Controller/AppState.h"
#include "PemzoClipboardKit/History/HistoryModel.h"
#include "PemzoClipboardKit/History/ImageCache.h"
#include "PemzoClipboardKit/Insights/InsightsModel.h"
#include "PemzoSyncCore/Edition.h"

#include <QTest>

using namespace pemzo;

namespace {

// Milliseconds in 24 hours. The type matters: 29 such days are 2,505,600,000, more than a 32-bit
// int holds.
constexpr qint64 day = 86'400'000;

// Keeps the order of the list, so comparing the result checks the order as well as the members.
QStringList idsOf(const QList<HistoryItem>& items)
{
    QStringList ids;
    for (const HistoryItem& item : items)
        ids.append(item->id);
    return ids;
}

// Allows a difference of two on each colour channel for rounding; alpha is not looked at.
bool near(QRgb pixel, int r, int g, int b)
{
    return std::abs(qRed(pixel) - r) <= 2 && std::abs(qGreen(pixel) - g) <= 2 && std::abs(qBlue(pixel) - b) <= 2;
}

} // namespace

class TestPreviews : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The edition is set for the whole process. Without this reset after each row, the one chosen
    // in backupByEdition would reach the tests that follow.
    void cleanup() { Edition::setCurrentForTesting(std::nullopt); }

    void sampleItems_data()
    {
        QTest::addColumn<QDateTime>("now");
        QTest::newRow("now") << QDateTime::currentDateTimeUtc();
        // A now close to the epoch: the address clip, nine days older, falls on 23 December 1970,
        // which is still a positive time.
        QTest::newRow("the start of 1971") << QDateTime(QDate(1971, 1, 1), QTime(0, 0), Qt::UTC);
    }

    void sampleItems()
    {
        QFETCH(QDateTime, now);
        const QList<HistoryItem> items = Previews::sampleItems(now);
        // The indexes used further down count along this list: 0 is otp, 3 image, 7 files and 9
        // pin-address.
        QCOMPARE(idsOf(items), (QStringList{"otp", "meeting", "link", "image", "code", "iftar", "colour", "files",
                                            "jummah", "pin-address", "pin-email"}));
        for (const HistoryItem& item : items) {
            QCOMPARE(item->fingerprint, item->id);
            QVERIFY(!item->usedAt);
            QVERIFY(!item->rich);
        }
        const HistoryItem& address = items.at(9);
        // 777,600,000 ms is 9 days and the pin's 691,200,000 ms is 8, so the clip was pinned a day
        // after it was made.
        QCOMPARE(address->created, now.toMSecsSinceEpoch() - 777'600'000);
        QCOMPARE(address->pinnedAt, now.toMSecsSinceEpoch() - 691'200'000);
        QCOMPARE(address->device, QStringLiteral("Mac"));
        QCOMPARE(items.at(0)->device, QStringLiteral("Dodu"));
        // A minute and a half before now.
        QCOMPARE(items.at(0)->created, now.toMSecsSinceEpoch() - 90'000);

        const HistoryItem& image = items.at(3);
        QVERIFY(image.isImage());
        QCOMPARE(image->kind.file, QStringLiteral("x"));
        // The size the clip states, which is larger than the picture the sample model serves for
        // it.
        QCOMPARE(QSize(image->kind.width, image->kind.height), QSize(1170, 2532));
        QCOMPARE(image->format, QStringLiteral("png"));
        QCOMPARE(image->bytes, 1'240'000);
        QCOMPARE(items.at(7)->kind.paths.size(), 2);
    }

    void sampleModel()
    {
        const QDateTime now = QDateTime::currentDateTime();
        const std::unique_ptr<HistoryModel> model = Previews::sampleModel(now);
        QCOMPARE(model->items().size(), 11);
        QCOMPARE(model->me(), QStringLiteral("Mac"));
        QCOMPARE(model->now, now);
        QCOMPARE(model->status, (StatusLine{"Connected", StatusLine::Tone::good}));
        QCOMPARE(model->phoneLine, QStringLiteral("Dodu · active 2 min ago"));
        QVERIFY(model->pastes);
        QVERIFY(model->pendingIDs.isEmpty());
        QCOMPARE(model->query(), QString());
        // With no query set nothing is filtered out, so this equals the full count.
        QCOMPARE(model->visible().size(), 11);

        const HistoryItem image = model->items().at(3);
        const std::optional<QImage> thumbnail = model->images().image(image, 64);
        const std::optional<QImage> preview = model->images().image(image, 1400);
        // Either request may come back without a picture, so both are checked before they are
        // dereferenced.
        QVERIFY(thumbnail && preview);
        // Asked for 64, the picture is 64 wide; 780 × 64 / 360 is 138.67, and the height ends as
        // 138.
        QCOMPARE(thumbnail->size(), QSize(64, 138));
        // 1400 is more than the picture has, and it isn't enlarged to reach it.
        QCOMPARE(preview->size(), QSize(360, 780));

        // Its clock stands still: opening the window again keeps the sample's time.
        QTest::qWait(20);
        // If the model read the real clock, reset would move now on by at least the 20 ms waited
        // above.
        model->reset();
        QCOMPARE(model->now, now);
    }

    void twoStatesAreIndependent()
    {
        // Both come from the same argument, so data shared between samples would let a change to
        // one show up in the other.
        const std::unique_ptr<AppState> one = Previews::sampleState(true);
        const std::unique_ptr<AppState> two = Previews::sampleState(true);
        const SettingsPage page = two->settingsPage();
        // Picks a page that surely differs from the current one, whatever the sample starts on:
        // general if it is about, otherwise about.
        one->setSettingsPage(SettingsPage::about == page ? SettingsPage::general : SettingsPage::about);
        one->setVoiceReady(false);
        one->setWords({});
        QCOMPARE(two->settingsPage(), page);
        QVERIFY(two->voiceReady());
        QCOMPARE(two->words().size(), 5);
    }

    void linkedAndUnlinked_data()
    {
        using O = std::optional<QString>;
        QTest::addColumn<QString>("field");
        // A QVariant, because the fields have different types and one table has to hold them all.
        QTest::addColumn<QVariant>("linked");
        QTest::addColumn<QVariant>("unlinked");
        // Keeps the exact type of what it is given. That is why counts are written as qint64 and
        // texts as QString: a bare literal would be stored as an int or a character pointer.
        const auto v = [](auto value) { return QVariant::fromValue(value); };
        QTest::newRow("linked") << "linked" << v(true) << v(false);
        QTest::newRow("status") << "status" << v(StatusLine{"Connected", StatusLine::Tone::good})
                                << v(StatusLine{"Not linked", StatusLine::Tone::idle});
        // O() is an optional without a value inside a valid QVariant, which is not the same as an
        // invalid QVariant.
        QTest::newRow("phoneLine") << "phoneLine" << v(O("Dodu · active 2 min ago")) << v(O());
        // A figure for the pictures, not a count of the eleven sample clips.
        QTest::newRow("clipCount") << "clipCount" << v(qint64(12480)) << v(qint64(0));
        // A row with the same value twice holds a field to not depending on the link.
        QTest::newRow("historyLimit") << "historyLimit" << v(qint64(50000)) << v(qint64(50000));
        QTest::newRow("historyDiskSize") << "historyDiskSize" << v(QString("48.2 MB")) << v(QString("Zero KB"));
        QTest::newRow("pinnedCount") << "pinnedCount" << v(qint64(2)) << v(qint64(0));
        QTest::newRow("accessibilityAllowed") << "accessibilityAllowed" << v(false) << v(false);
        QTest::newRow("voiceModel") << "voiceModel" << v(QString("Your voice v3"))
                                    << v(QString("Not on this computer yet"));
        QTest::newRow("voiceGain") << "voiceGain" << v(O("44% fewer mistakes")) << v(O());
        // Besides true and false this type can be unset, which is what the unlinked sample has.
        QTest::newRow("micAllowed") << "micAllowed" << v(std::optional<bool>(true)) << v(std::optional<bool>());
        QTest::newRow("aiKey") << "aiKey" << v(O("Your Dodu's key")) << v(O());
        QTest::newRow("smartDictation") << "smartDictation" << v(true) << v(false);
        QTest::newRow("selectedModeID") << "selectedModeID" << v(QString("smart")) << v(QString("plain"));
        QTest::newRow("backupSummary") << "backupSummary" << v(QString("Today at 9:12 AM · 48.6 MB · 12,480 clips"))
                                       << v(QString("Today at 9:12 AM · 48.6 MB · 12,480 clips"));
        QTest::newRow("micDevice") << "micDevice" << v(QString("Built-in Audio Analog Stereo · 48 kHz · mono"))
                                   << v(QString("Built-in Audio Analog Stereo · 48 kHz · mono"));
        QTest::newRow("problems") << "problems" << v(qint64(1)) << v(qint64(1));
        const QStringList errors{"20:41:07  polish: Groq: timed out",
                                 "19:02:55  sync: The network connection was lost."};
        QTest::newRow("lastErrors") << "lastErrors" << v(errors) << v(errors);
    }

    void linkedAndUnlinked()
    {
        QFETCH(QString, field);
        QFETCH(QVariant, linked);
        QFETCH(QVariant, unlinked);
        // property() takes a pointer to the characters, so they need a local that outlasts the
        // call. A name AppState doesn't have gives an invalid QVariant, and the row fails.
        const QByteArray name = field.toLatin1();
        QCOMPARE(Previews::sampleState(true)->property(name.constData()), linked);
        QCOMPARE(Previews::sampleState(false)->property(name.constData()), unlinked);
    }

    void theRowsOfBothStates()
    {
        const std::unique_ptr<AppState> linked = Previews::sampleState(true);
        const std::unique_ptr<AppState> fresh = Previews::sampleState(false);
        // The rows in this loop must be the same whether linked or not; the words after it are
        // what differs.
        for (AppState* state : {linked.get(), fresh.get()}) {
            QCOMPARE(state->checks().size(), 7);
            // The text has to come out the same on whatever display the test runs, so it can't
            // depend on a real probe.
            QCOMPARE(state->checks().at(1).detail,
                     QStringLiteral("Not available: this display takes no synthetic key presses (XTest), so choosing a "
                                    "clip only copies it for you to paste with Ctrl+V."));
            QCOMPARE(state->checks().at(1).fix, std::nullopt);
            QCOMPARE(state->phoneProfiles().size(), 2);
            QCOMPARE(state->profileShortcuts().value("fix"), (Shortcut{3, 0x1800}));
            QVERIFY(state->modeShortcuts().value("email").hold);
            // Only the start is held fixed; what follows the dot is left open.
            QVERIFY(state->localModelStatus().startsWith("Not downloaded · "));
        }
        QCOMPARE(linked->words().at(1), (WordRow{"Jummah", {"Juma"}, "Dodu"}));
        QCOMPARE(linked->words().at(3).source, QStringLiteral("This computer"));
        // The unlinked sample has no words at all, against the five of a linked one.
        QVERIFY(fresh->words().isEmpty());
    }

    void backupByEdition_data()
    {
        QTest::addColumn<bool>("publicEdition");
        QTest::addColumn<bool>("linked");
        QTest::addColumn<bool>("available");
        // The one case of four with a backup: it takes both the personal edition and a link.
        QTest::newRow("personal, linked") << false << true << true;
        QTest::newRow("personal, not linked") << false << false << false;
        QTest::newRow("public, linked") << true << true << false;
        QTest::newRow("public, not linked") << true << false << false;
    }

    void backupByEdition()
    {
        QFETCH(bool, publicEdition);
        QFETCH(bool, linked);
        QFETCH(bool, available);
        // Has to come before the state is built and asked on the next statement, as its answer
        // depends on the current edition.
        Edition::setCurrentForTesting(publicEdition ? Edition::publicEdition(Edition::publicBundleID)
                                                    : Edition::personal());
        QCOMPARE(Previews::sampleState(linked)->backupAvailable(), available);
    }

    // Counted by hand from the sample's rules.
    void insightsCounts_data()
    {
        // Counts back from today, which is 0.
        QTest::addColumn<int>("day");
        QTest::addColumn<int>("dictations");
        QTest::addColumn<int>("clips");
        QTest::newRow("today") << 0 << 3 << 4;
        QTest::newRow("yesterday") << 1 << 3 << 9;
        // A day may have clips and no dictations, so a count of zero is a proper result.
        QTest::newRow("day 6 has none") << 6 << 0 << 6;
        QTest::newRow("day 13") << 13 << 6 << 13;
        QTest::newRow("day 29") << 29 << 10 << 9;
    }

    void insightsCounts()
    {
        QFETCH(int, day);
        QFETCH(int, dictations);
        QFETCH(int, clips);
        const QDateTime now = QDateTime::currentDateTime();
        // Dictation ids and clip fingerprints begin with the day and a dash, as in "29-8". The
        // dash keeps day 1 from also matching "13-" and the other days that begin with a 1.
        const QString prefix = QString::number(day) + u'-';
        int stats = 0;
        for (const DictationStat& stat : Previews::sampleStats(now))
            stats += stat.id.startsWith(prefix) ? 1 : 0;
        int copies = 0;
        for (const HistoryItem& clip : Previews::sampleCopies(now))
            copies += clip->fingerprint.startsWith(prefix) ? 1 : 0;
        QCOMPARE(stats, dictations);
        QCOMPARE(copies, clips);
    }

    void insightsRecords()
    {
        const QDateTime now = QDateTime::currentDateTime();
        const QList<DictationStat> stats = Previews::sampleStats(now);
        QStringList failed;
        // -1 means none seen yet. The two find the smallest day with v2 and the largest with v3;
        // 13 and 12 then show that the model changed between neighbouring days, with no overlap.
        int newestV2 = -1;
        int oldestV3 = -1;
        for (const DictationStat& stat : stats) {
            if (stat.failed)
                failed.append(stat.id);
            // The part before the first dash is the day: "29-8" gives 29.
            const int d = stat.id.section(u'-', 0, 0).toInt();
            // A record of day d lies at least d times 24 hours back, so none is dated in the
            // future.
            QCOMPARE(stat.at <= now.toMSecsSinceEpoch() - d * day, true);
            // The test for a negative value lets the first match in, since no day is below -1. The
            // maximum for v3 needs no such test.
            if (stat.model == QLatin1String("Your voice v2") && (newestV2 < 0 || d < newestV2))
                newestV2 = d;
            if (stat.model == QLatin1String("Your voice v3"))
                oldestV3 = std::max(oldestV3, d);
            if (stat.mode == QLatin1String("Plain"))
                QVERIFY(!stat.engine);
        }
        // Collected in list order, so this also shows that today's records come before those of
        // day 29.
        QCOMPARE(failed, (QStringList{"0-0", "29-8"}));
        QCOMPARE(newestV2, 13);
        QCOMPARE(oldestV3, 12);
        const QList<HistoryItem> copies = Previews::sampleCopies(now);
        // Clip ids have a "c" in front of the day, which the fingerprints counted in
        // insightsCounts don't.
        QCOMPARE(copies.at(0)->id, QStringLiteral("c0-0"));
        QCOMPARE(copies.at(0)->device, QStringLiteral("Dodu"));
        QCOMPARE(copies.at(2)->app, QStringLiteral("com.tinyspeck.slackmacgap"));

        // Takes no now, so its times can't be compared exactly with the one read above.
        const std::unique_ptr<InsightsModel> insights = Previews::sampleInsights();
        // One entry for each of days 0 to 29, so day 6 has its place even without dictations.
        QCOMPARE(insights->summary().days.size(), 30);
        // A lower bound only: the older failed record lies at least 29 days back, at the far end
        // of the thirty.
        QVERIFY(insights->summary().failed >= 1);
        QCOMPARE(insights->models().size(), 2);
        QCOMPARE(insights->models().at(0).label, QStringLiteral("Your voice v2"));
        QCOMPARE(insights->models().at(0).gain, QStringLiteral("31% fewer mistakes"));
        QCOMPARE(insights->models().at(1).label, QStringLiteral("Your voice v3"));
        const qint64 v3Age = QDateTime::currentMSecsSinceEpoch() - insights->models().at(1).firstSeen;
        // The sample took its own now a moment earlier, so the age is twelve days plus the time
        // since; the minute leaves room for a slow run.
        QVERIFY(v3Age >= 12 * day && v3Age < 12 * day + 60'000);
        // The same gain that the linked state gives as voiceGain.
        QCOMPARE(insights->currentModel(), QStringLiteral("In use: Your voice v3 · 44% fewer mistakes than the original"));
    }

    void sampleImage()
    {
        const int width = 390;
        const int height = 844;
        const QImage image = Previews::sampleImage(width, height);
        QCOMPARE(image.size(), QSize(width, height));
        // The gradient runs from its lighter end at the top to the darker at the bottom.
        QVERIFY(near(image.pixel(2, 0), 26, 26, 31));
        // Column 2 lies to the left of the cards, so only the background is read here.
        QVERIFY(near(image.pixel(2, height - 1), 8, 8, 10));
        // The accent circle sits at the bottom middle.
        QVERIFY(near(image.pixel(width / 2, height - 68), 255, 138, 61));
        // The point above is at y = 776, inside the circle. This one, 48 pixels lower at y = 824,
        // has to be outside it, which limits the circle's size.
        QVERIFY(!near(image.pixel(width / 2, height - 20), 255, 138, 61));
        // Card 0's accent bar is near the top, half the card's width long.
        QVERIFY(near(image.pixel(50, 88), 255, 138, 61));
        // The card is 390 - 44 = 346 wide, so a bar of half that from x = 40 ends at 213. The
        // point read is x = 223, ten pixels beyond.
        QVERIFY(!near(image.pixel(40 + (width - 44) / 2 + 10, 88), 255, 138, 61));
        // The next card's bar is a faint white one.
        QVERIFY(!near(image.pixel(50, 208), 255, 138, 61));
        // Compared with the background in the same row, as the gradient changes with the height:
        // the bar's red has to be more than 40 above it.
        QVERIFY(qRed(image.pixel(50, 208)) > qRed(image.pixel(2, 208)) + 40);
    }
};

QTEST_MAIN(TestPreviews)
#include "TestPreviews.moc"
