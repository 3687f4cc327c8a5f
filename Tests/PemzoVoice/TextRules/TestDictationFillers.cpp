#include "PemzoVoice/TextRules/Dictation.h"

#include "Support/DictationCases.h"

#include <QTest>

using namespace pemzo;
using pemzo::test::addBuilderColumns;
using pemzo::test::checkBuilderCase;
using pemzo::test::dictationLowercase;
using pemzo::test::makeDictation;

namespace {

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
    void fillersLeftOut_data()
    {
        addBuilderColumns();
        QTest::newRow("filler in a sentence") << "" << QStringList{"so um I think"} << "So I think";
        QTest::newRow("capitalised filler") << "" << QStringList{"Um, I think"} << "I think";
        QTest::newRow("long filler") << "" << QStringList{"well umm maybe"} << "Well maybe";
        QTest::newRow("abbreviation in capitals") << "" << QStringList{"UM is a university"}
                                                  << "UM is a university";
        QTest::newRow("full stop moves onto the word") << "" << QStringList{"I went home um."} << "I went home.";
        QTest::newRow("full stop replaces the comma") << "" << QStringList{"I went home, um."} << "I went home.";
        QTest::newRow("question mark moves too") << "" << QStringList{"are you home uh?"} << "Are you home?";
        QTest::newRow("comma goes with the filler") << "" << QStringList{"home um, then"} << "Home then";
        QTest::newRow("filler first loses its mark") << "" << QStringList{"um. hello"} << "Hello";
        QTest::newRow("fillers only") << "" << QStringList{"hello", "um uh"} << "Hello";
    }

    void fillersLeftOut()
    {
        checkBuilderCase();
    }

    void piecesOfOnlyFillersLeaveNoUndoEntry()
    {
        Dictation dictation = makeDictation();
        dictation.add("hello");
        dictation.add("um, uh.");
        QCOMPARE(dictation.text(), "Hello");
        QCOMPARE(dictation.m_undos.size(), 1);
    }

    void fillersKeptWhenAsked()
    {
        Dictation dictation({}, dictationLowercase(), true, false);
        dictation.add("so um I think");
        QCOMPARE(dictation.text(), "So um I think");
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
        QCOMPARE(raws(makeDictation().dropLeadIns(words)), removed);
        QCOMPARE(raws(words), kept);
    }
};

QTEST_GUILESS_MAIN(TestDictationFillers)
#include "TestDictationFillers.moc"
