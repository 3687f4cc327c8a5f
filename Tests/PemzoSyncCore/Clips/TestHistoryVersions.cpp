#include "PemzoSyncCore/Clips/HistoryVersions.h"

#include <QTest>

#include <random>

using pemzo::HistoryItem;
using pemzo::HistoryVersions;

namespace {

HistoryItem clip(int n)
{
    HistoryItem item;
    item.edit().id = QStringLiteral("c%1").arg(n);
    item.edit().created = n;
    return item;
}

// What a list holds, by the clips' identity.
QList<const void*> identities(const QList<HistoryItem>& list)
{
    QList<const void*> ids;
    for (const HistoryItem& item : list)
        ids.append(item.operator->());
    return ids;
}

} // namespace

class TestHistoryVersions : public QObject {
    Q_OBJECT
private slots:
    // Random runs of small changes while holders keep earlier lists, and
    // sometimes the list is changed another way: each writable list holds
    // the current clips, every held list keeps its own, and with no holder
    // left a kept version is reused instead of a copy.
    void changesKeepEveryHeldList()
    {
        std::mt19937 random(59);
        HistoryVersions versions;
        QList<HistoryItem> current;
        for (int n = 0; n < 50; ++n)
            current.append(clip(n));
        int made = 1000;
        QList<std::pair<QList<HistoryItem>, QList<const void*>>> held;
        QSet<const void*> buffers;
        int reused = 0;
        for (int step = 0; step < 3000; ++step) {
            const int roll = std::uniform_int_distribution<int>(0, 99)(random);
            if (roll < 5) {
                // Changed another way: a list of its own.
                QList<HistoryItem> other = current;
                other.append(clip(made++));
                current = other;
                continue;
            }
            QList<HistoryItem> next = versions.writable(current);
            QVERIFY(next.isDetached());
            QCOMPARE(identities(next), identities(current));
            reused += buffers.contains(next.constData()) ? 1 : 0;
            QList<HistoryVersions::Step> steps;
            for (int k = std::uniform_int_distribution<int>(1, 3)(random); k > 0; --k) {
                const bool remove = !next.isEmpty() && std::uniform_int_distribution<int>(0, 1)(random);
                const qsizetype at = std::uniform_int_distribution<qsizetype>(0, next.size() - (remove ? 1 : 0))(random);
                if (remove) {
                    next.remove(at);
                    steps.append({HistoryVersions::Step::Kind::remove, at, {}});
                } else {
                    const HistoryItem item = clip(made++);
                    next.insert(at, item);
                    steps.append({HistoryVersions::Step::Kind::insert, at, item});
                }
            }
            versions.publish(current, next, steps);
            current = next;
            buffers.insert(current.constData());
            if (roll < 40)
                held.append({current, identities(current)});
            if (!held.isEmpty() && roll % 3 == 0)
                held.removeAt(std::uniform_int_distribution<qsizetype>(0, held.size() - 1)(random));
            for (const auto& [list, ids] : std::as_const(held))
                QCOMPARE(identities(list), ids);
        }
        QVERIFY2(reused > 1000, qPrintable(QString::number(reused)));
    }

    // Steps replayed on a list give the list they were made on.
    void applyReplaysSteps()
    {
        QList<HistoryItem> list{clip(1), clip(2), clip(3)};
        const HistoryItem added = clip(9);
        const QList<HistoryVersions::Step> steps{{HistoryVersions::Step::Kind::remove, 1, {}},
                                                 {HistoryVersions::Step::Kind::insert, 0, added},
                                                 {HistoryVersions::Step::Kind::remove, 2, {}}};
        const QList<HistoryItem> expected{added, list[0]};
        HistoryVersions::apply(list, steps);
        QCOMPARE(identities(list), identities(expected));
    }
};

QTEST_GUILESS_MAIN(TestHistoryVersions)
#include "TestHistoryVersions.moc"
