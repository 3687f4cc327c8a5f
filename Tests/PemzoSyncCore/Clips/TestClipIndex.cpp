/*
 * Checks that an index of clip ids and fingerprints, changed one clip at a time, stays equal to
 * one built afresh from the same list. Lookups use made-up clips that mix known and unknown
 * values, so the two counts can be told apart.
 */
#include "PemzoSyncCore/Clips/ClipIndex.h"

#include <QTest>

using pemzo::ClipIndex;
using pemzo::HistoryItem;

namespace {

HistoryItem clip(const QString& id, const QString& fingerprint)
{
    HistoryItem item;
    item.edit().id = id;
    item.edit().fingerprint = fingerprint;
    return item;
}

} // namespace

class TestClipIndex : public QObject {
    Q_OBJECT
private slots:
    // Counts follow clips in and out, as a count over the list does.
    void countsFollowTheList()
    {
        QList<HistoryItem> list{clip("a", "f1"), clip("b", "f1"), clip("c", "f2")};
        ClipIndex index = ClipIndex::of(list);
        // Id "a" occurs once and "f9" nowhere, while "f1" is held by both a and b, hence 2 below.
        QCOMPARE(index.uses(clip("a", "f9")).ids, 1);
        QCOMPARE(index.uses(clip("a", "f9")).fingerprints, 0);
        QCOMPARE(index.uses(clip("z", "f1")).fingerprints, 2);
        QVERIFY(!index.uses(clip("z", "f9")).any());

        // takeAt drops the clip from the list and hands it on, so list and index lose the same
        // one.
        index.remove(list.takeAt(0));
        index.add(clip("d", "f2"));
        list.append(clip("d", "f2"));
        QVERIFY(index == ClipIndex::of(list));
        QVERIFY(!index.uses(clip("a", "f9")).any());
        QCOMPARE(index.uses(clip("z", "f2")).fingerprints, 2);
        index.remove(list[0]);
        index.remove(list[1]);
        index.remove(list[2]);
        // Counts that have fallen to zero must not make an emptied index differ from a new one.
        QVERIFY(index == ClipIndex());
    }
};

QTEST_GUILESS_MAIN(TestClipIndex)
#include "TestClipIndex.moc"
