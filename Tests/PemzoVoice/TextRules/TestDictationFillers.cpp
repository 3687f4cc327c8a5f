/*
 * Checks that a piece of fillers leaves no trace in the undo list and that lead-ins at the end of
 * pending words are taken off. The slots look into Dictation's own state as well as its text,
 * since the text alone wouldn't show a needless undo entry.
 */
#include "PemzoVoice/TextRules/Dictation.h"

#include "Support/DictationCases.h"

#include <QTest>

using namespace pemzo;
using pemzo::test::makeDictation;

namespace {

// Compares words by their raw form, marks included, so "said," and "okay," must keep their commas.
QStringList raws(const Dictation::Words& words)
{
    QStringList list;
    for (const SpokenWord& word : words)
        list.append(word.raw);
    return list;
}

} // namespace

class TestDictationFillers : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void piecesOfOnlyFillersLeaveNoUndoEntry()
    {
        Dictation dictation = makeDictation();
        dictation.add("hello");
        dictation.add("um, uh.");
        QCOMPARE(dictation.text(), "Hello");
        // An entry for the filler piece would cost the speaker an "undo that" with no visible
        // effect.
        QCOMPARE(dictation.m_undos.size(), 1);
    }

    // A run of lead-ins at the end goes when it is all there is or opens a
    // clause of its own.
    void dropLeadIns_data()
    {
        QTest::addColumn<QString>("pending");
        QTest::addColumn<QStringList>("kept");
        QTest::addColumn<QStringList>("removed");
        QTest::newRow("nothing") << "" << QStringList{} << QStringList{};
        QTest::newRow("all lead-ins") << "okay so" << QStringList{} << QStringList{"okay", "so"};
        QTest::newRow("after a clause") << "I said, okay so" << QStringList{"I", "said,"}
                                        << QStringList{"okay", "so"};
        // No mark stands before "okay" here, so it belongs to the clause and stays.
        QTest::newRow("inside a clause") << "I said okay" << QStringList{"I", "said", "okay"} << QStringList{};
        QTest::newRow("last word not a lead-in") << "okay then" << QStringList{"okay", "then"} << QStringList{};
        QTest::newRow("with its own comma") << "okay," << QStringList{} << QStringList{"okay,"};
    }

    void dropLeadIns()
    {
        QFETCH(QString, pending);
        QFETCH(QStringList, kept);
        QFETCH(QStringList, removed);
        Dictation::Words words = SpokenWord::split(pending);
        // The call returns the removed words and shortens `words` in place, so the kept ones can
        // be checked only afterwards.
        QCOMPARE(raws(makeDictation().dropLeadIns(words)), removed);
        QCOMPARE(raws(words), kept);
    }
};

QTEST_GUILESS_MAIN(TestDictationFillers)
#include "TestDictationFillers.moc"
