/*
 * Checks how a network's reachability and metering combine into one usable flag, and how the
 * in-memory path passes changes on to its observers. The rule is a static function fed from a
 * table, so the state of this machine's own network doesn't enter into it. The fake is moved by
 * hand through change(), and the handles that observe() returns decide who still listens.
 */
#include "PemzoPlatform/System/NetworkPath.h"

#include <QTest>

using namespace pemzo;
using Reachability = QNetworkInformation::Reachability;

class TestNetworkPath : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Large transfers go only over a path that leaves this computer and isn't paid by the byte.
    void usable_data()
    {
        QTest::addColumn<Reachability>("reachability");
        QTest::addColumn<bool>("metered");
        QTest::addColumn<bool>("usable");
        QTest::newRow("online") << Reachability::Online << false << true;
        QTest::newRow("online, metered") << Reachability::Online << true << false;
        QTest::newRow("the local site, where a sync server may be") << Reachability::Site << false << true;
        QTest::newRow("this network only") << Reachability::Local << false << false;
        QTest::newRow("disconnected") << Reachability::Disconnected << false << false;
        // Unknown reachability counts as usable, so a backend without an answer doesn't block
        // transfers; being metered still rules it out.
        QTest::newRow("a backend that can't tell") << Reachability::Unknown << false << true;
        QTest::newRow("unknown, metered") << Reachability::Unknown << true << false;
    }

    void usable()
    {
        QFETCH(Reachability, reachability);
        QFETCH(bool, metered);
        QFETCH(bool, usable);
        QCOMPARE(QtNetworkPath::usable(reachability, metered), usable);
    }

    // Every live observation hears a change; an ended one hears nothing.
    void theFakeTellsItsObservers()
    {
        MemoryNetworkPath path;
        QList<bool> first;
        QList<bool> second;
        auto one = path.observe([&](bool usable) { first << usable; });
        auto two = path.observe([&](bool usable) { second << usable; });
        path.change(false);
        // Dropping the handle ends that observation, so second keeps only the false while first
        // goes on to hear true.
        two.reset();
        path.change(true);
        QCOMPARE(first, (QList<bool>{false, true}));
        QCOMPARE(second, (QList<bool>{false}));
        QCOMPARE(path.observerCount(), 1);
    }
};

QTEST_GUILESS_MAIN(TestNetworkPath)
#include "TestNetworkPath.moc"
