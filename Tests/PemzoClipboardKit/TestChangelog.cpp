/*
 * Checks the release table and the two functions that read it: the lookup by version and the date
 * label. One test walks the table, gathering totals and sets, and compares them with fixed
 * numbers, so a release added to the table means new numbers here and a new position for the range
 * in the lookup rows. The lookup and label checks run once for each row of the data function named
 * after them.
 */
#include "PemzoClipboardKit/Changelog.h"

#include <QSet>
#include <QTest>

using namespace pemzo;

class TestChangelog : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void tableShape()
    {
        const QList<Changelog::Release>& releases = Changelog::releases();
        QCOMPARE(releases.size(), 31);
        QCOMPARE(releases.first().version, QStringLiteral("0.12.3"));
        QCOMPARE(releases.first().title, QStringLiteral("Your rules, and more models"));
        QCOMPARE(releases.last().version, QStringLiteral("0.1"));
        qsizetype notes = 0;
        QSet<QString> versions;
        QSet<int> builds;
        // Sorts as text after any real yyyy-MM-dd date, so the first release passes the order
        // check.
        QString previous = QStringLiteral("9999-99-99");
        for (const Changelog::Release& r : releases) {
            notes += r.changes.size();
            QVERIFY2(!r.changes.isEmpty(), qPrintable(r.version));
            versions.insert(r.version);
            if (r.build)
                builds.insert(*r.build);
            // Newest first.
            QVERIFY2(r.date <= previous, qPrintable(r.version));
            previous = r.date;
            QCOMPARE(r.id(), r.version);
        }
        QCOMPARE(notes, 89);
        // As many distinct versions as releases, so no version appears twice and a lookup can
        // match only one.
        QCOMPARE(versions.size(), 31);
        QVERIFY(!builds.contains(32));
        QCOMPARE(builds.size(), 27);
        QCOMPARE(Changelog::release(QStringLiteral("0.4 to 0.7"))->build, std::nullopt);
        QCOMPARE(Changelog::release(QStringLiteral("0.9.9"))->title,
                 QStringLiteral("\"Starting mic…\" until the microphone hears"));
    }

    void release_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<int>("position");
        QTest::newRow("newest") << "0.12.3" << 0;
        // A range is found only by its whole text; a version within it, or one more space, finds
        // nothing.
        QTest::newRow("a range, as written") << "0.4 to 0.7" << 27;
        QTest::newRow("inside the range") << "0.4" << -1;
        QTest::newRow("range with a trailing space") << "0.4 to 0.7 " << -1;
        QTest::newRow("development build") << "development build" << -1;
        QTest::newRow("empty") << "" << -1;
    }

    void release()
    {
        QFETCH(QString, version);
        QFETCH(int, position);
        const auto found = Changelog::release(version);
        if (position < 0)
            QCOMPARE(found, std::nullopt);
        else
            QCOMPARE(found, std::optional(Changelog::releases().at(position)));
    }

    void dateLabel_data()
    {
        QTest::addColumn<QString>("date");
        QTest::addColumn<QString>("label");
        QTest::newRow("english") << "2026-11-18" << "18 Nov 2026";
        QTest::newRow("single-digit day") << "2026-11-05" << "5 Nov 2026";
        // Text that is no yyyy-MM-dd date comes back unchanged instead of as an empty label.
        QTest::newRow("no such day") << "2026-02-30" << "2026-02-30";
        QTest::newRow("another form") << "18 Nov 2026" << "18 Nov 2026";
        QTest::newRow("empty") << "" << "";
    }

    void dateLabel()
    {
        QFETCH(QString, date);
        QFETCH(QString, label);
        QCOMPARE(Changelog::Release::dateLabel(date, QLocale(QLocale::English, QLocale::UnitedKingdom)), label);
    }

    void dateLabelFollowsTheLocale()
    {
        // Only the month's name follows the locale: the order stays day, month, year, without the
        // dot German puts after the day.
        QCOMPARE(Changelog::Release::dateLabel(QStringLiteral("2026-03-05"), QLocale(QLocale::German)),
                 QStringLiteral("5 März 2026"));
    }
};

QTEST_APPLESS_MAIN(TestChangelog)
#include "TestChangelog.moc"
