/*
 * Runs the text rules over cases read from JSON files. Before any other slot, initTestCase() loads
 * the folder and sorts the cases into two lists, which the data slots turn into one row for each
 * case. Each row is read through a CaseReader, which gathers what is wrong with the case while its
 * values are taken; its verdict counts only once every key has been read. The builder slot
 * compares the typed text, and the matcher slot looks up a function by name and compares its
 * answers as JSON, so that both print readable differences.
 */
#include "PemzoVoice/TextRules/Dictation.h"
#include "PemzoVoice/TextRules/VocabFixer.h"
#include "PemzoVoice/TextRules/VoiceCommands.h"

#include "Support/DictationCases.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QTest>

#include <functional>
#include <optional>

using namespace pemzo;
using namespace pemzo::VoiceCommands;

// The cases of every text rule, kept as data in corpus/*.json beside this
// file. Each file holds {"about": …, "cases": […]}; a case with a "matcher"
// key asks one matcher, any other runs the builder:
//   {"name", "before"?, "pieces", "expected", "autoCaps"?, "dropFillers"?, "vocabulary"?}
// where a vocabulary (entries as the phone sends them) fixes every piece
// before the builder takes it, as the speech engine does. Unknown keys fail
// the case, so a misspelt option can't pass unnoticed.

namespace {

// Reads a case's values by type, noting the first thing that is missing or
// of another type, and which keys were read.
class CaseReader {
public:
    explicit CaseReader(QJsonObject json)
        : m_json(std::move(json))
    {
    }

    QString string(const QString& key) { return take(key, QJsonValue::String).toString(); }
    // An absent key gives nothing and is no problem; a key that is there must hold a string.
    std::optional<QString> optionalString(const QString& key)
    {
        if (!m_json.contains(key))
            return std::nullopt;
        return string(key);
    }
    bool boolean(const QString& key) { return take(key, QJsonValue::Bool).toBool(); }
    // The fallback covers an absent key only; a value of another type is still noted as a problem.
    bool boolean(const QString& key, bool otherwise) { return m_json.contains(key) ? boolean(key) : otherwise; }
    int integer(const QString& key)
    {
        const QJsonValue value = take(key, QJsonValue::Double);
        // toInt() gives 0 for a number that isn't a whole int, so 2.5 is compared with 0 and
        // fails, while 2 is compared with 2. A value that is no number was already noted by
        // take().
        if (value.isDouble() && value.toDouble() != double(value.toInt()))
            fail(key + " is not a whole number");
        return value.toInt();
    }
    QStringList strings(const QString& key)
    {
        QStringList list;
        for (const QJsonValue item : take(key, QJsonValue::Array).toArray()) {
            if (!item.isString())
                fail(key + " holds something other than strings");
            list.append(item.toString());
        }
        return list;
    }
    // Any value, null included; the key must be there.
    QJsonValue value(const QString& key)
    {
        // Doesn't go through take(), which wants one type: here null is a proper answer, so a
        // missing key has to be told from null by contains().
        m_read.insert(key);
        if (!m_json.contains(key))
            fail("no " + key);
        return m_json.value(key);
    }
    QJsonArray array(const QString& key) { return take(key, QJsonValue::Array).toArray(); }
    bool has(const QString& key) const { return m_json.contains(key); }

    // Keeps the first problem, since reading goes on with default values and later problems may
    // only follow from it.
    void fail(const QString& problem)
    {
        if (m_problem.isEmpty())
            m_problem = problem;
    }
    // The first problem, or an unknown key; empty when the case read cleanly.
    QString problem() const
    {
        // Call this after the last read: a key that nobody has asked for yet would be reported as
        // unknown.
        if (!m_problem.isEmpty())
            return m_problem;
        for (const QString& key : m_json.keys()) {
            if (!m_read.contains(key))
                return "unknown key " + key;
        }
        return {};
    }

private:
    // Marks the key as read even when its value is wrong, so one mistake isn't reported as an
    // unknown key too. The caller gets the value as it is and converts it, which gives an empty or
    // zero value on a wrong type.
    QJsonValue take(const QString& key, QJsonValue::Type type)
    {
        m_read.insert(key);
        const QJsonValue value = m_json.value(key);
        // A missing key comes back as undefined, which differs from every type asked for, so this
        // one test catches both faults.
        if (value.type() != type)
            fail(value.isUndefined() ? "no " + key : key + " has the wrong type");
        return value;
    }

    QJsonObject m_json;
    QSet<QString> m_read;
    QString m_problem;
};

// Text as a reader of a failure wants it: quoted, with line breaks, tabs and
// invisible characters spelt out.
QString shown(QStringView text)
{
    QString out;
    for (QChar c : text) {
        if (c == u'\n')
            out += "\\n";
        else if (c == u'\t')
            out += "\\t";
        else if (c == u'"' || c == u'\\')
            out += u'\\' + QString(c);
        else if (c.isPrint() && c.category() != QChar::Mark_NonSpacing && c.category() != QChar::Mark_Enclosing
                 && c != u'\u00a0')
            out += c;
        else if (c.isSurrogate())
            out += c; // a pair prints as one character
        else
            out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QChar(u'0'));
    }
    return u'"' + out + u'"';
}

// Expected and typed texts one above the other, with a caret where they part.
QString textDiff(const QString& expected, const QString& actual)
{
    // Ends as the length of the common start, counted in UTF-16 units, so an emoji outside the
    // basic plane counts as two.
    qsizetype common = 0;
    while (common < expected.size() && common < actual.size() && expected[common] == actual[common])
        ++common;
    // Measures the common start as it will be printed, escapes included, less the closing quote.
    // For "Hello," against "Hello." the common start is 5 long and prints as 7 with its quotes, so
    // the column is 6: the opening quote and five letters. The caret then stands under the comma.
    const qsizetype column = shown(QStringView(expected).left(common)).size() - 1;
    return QStringLiteral("  expected: %1\n  typed:    %2\n            %3^ from character %4")
        .arg(shown(expected), shown(actual), QString(column, u' '))
        .arg(common);
}

QString compact(const QJsonValue& value)
{
    if (value.isObject())
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    if (value.isArray())
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    // A JSON document holds an object or an array, so a plain value is wrapped in an array and the
    // brackets are cut off again: true becomes [true] and then true.
    return QString::fromUtf8(QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact)).mid(1).chopped(1);
}

// Matcher results as JSON, so expected and found values print alike. A
// matcher answering nothing gives null.

const QHash<MarkKind, QString>& markKinds()
{
    // A kind that is added to the enum needs its name here too; value() gives an empty string for
    // one it doesn't find.
    static const QHash<MarkKind, QString> names{
        {MarkKind::end, "end"},   {MarkKind::clause, "clause"}, {MarkKind::trail, "trail"}, {MarkKind::open, "open"},
        {MarkKind::close, "close"}, {MarkKind::dash, "dash"},   {MarkKind::join, "join"},   {MarkKind::symbol, "symbol"}};
    return names;
}

const QHash<Command::Kind, QString>& commandKinds()
{
    using K = Command::Kind;
    static const QHash<K, QString> names{{K::deleteWords, "deleteWords"}, {K::scratchThat, "scratchThat"},
                                         {K::eraseSentence, "eraseSentence"}, {K::undo, "undo"},
                                         {K::newLine, "newLine"}, {K::newParagraph, "newParagraph"}};
    return names;
}

// Flags that are false and counts that are 0 are left out.
QJsonValue markJson(const std::optional<Mark>& mark)
{
    if (!mark)
        return QJsonValue::Null;
    // A case must leave out flags that are false: "misheard": false in the expected value would
    // not equal an object without that key.
    QJsonObject json{{"text", mark->text}, {"kind", markKinds().value(mark->kind)}, {"words", mark->words}};
    if (mark->misheard)
        json.insert("misheard", true);
    if (mark->paired)
        json.insert("paired", true);
    return json;
}

QJsonValue emojiJson(const std::optional<Mark>& mark)
{
    if (!mark)
        return QJsonValue::Null;
    QJsonObject json{{"text", mark->text}, {"words", mark->words}};
    // Symbol is the usual kind for an emoji, so a case names the kind only when it is another one.
    if (mark->kind != MarkKind::symbol)
        json.insert("kind", markKinds().value(mark->kind));
    return json;
}

QJsonValue commandJson(const std::optional<Command>& command)
{
    if (!command)
        return QJsonValue::Null;
    QJsonObject json{{"kind", commandKinds().value(command->kind)}};
    // A command without a count, such as a new line, is written with its kind alone.
    if (command->count != 0)
        json.insert("count", command->count);
    return json;
}

QJsonValue cueJson(const std::optional<Cue>& cue)
{
    if (!cue)
        return QJsonValue::Null;
    return QJsonObject{{"words", cue->words}, {"strong", cue->strong}};
}

QJsonValue countJson(const std::optional<int>& count)
{
    // Tests whether there is a count, not its value, so a count of 0 prints as 0 and stays apart
    // from null.
    return count ? QJsonValue(*count) : QJsonValue(QJsonValue::Null);
}

// The command matchers take normal forms, so capitals and marks in a case make no difference:
// "Scratch that," gives "scratch" and "that".
QStringList normsOf(const QString& clause)
{
    QStringList norms;
    for (const SpokenWord& word : SpokenWord::split(clause))
        norms.append(word.norm);
    return norms;
}

// The entries of a vocabulary, read strictly as they come from the phone.
QList<VocabEntry> entriesOf(CaseReader& reader, const QString& key)
{
    QList<VocabEntry> entries;
    for (const QJsonValue item : reader.array(key)) {
        const std::optional<VocabEntry> entry = VocabEntry::fromJson(item.toObject());
        // An item that is no object is read as an empty one, so its own type is tested as well. A
        // bad entry is noted and left out; the case then fails when the caller asks for problem().
        if (!item.isObject() || !entry)
            reader.fail(key + " holds an entry that doesn't read");
        else
            entries.append(*entry);
    }
    return entries;
}

// What a matcher found, under the keys of the case that hold its expected answers.
using Matcher = std::function<QJsonObject(CaseReader&)>;

// Each function reads its own inputs from the case, which also marks them as known keys. The keys
// of the object it returns name the answers the case has to hold, so a new matcher needs an entry
// here and no change in the slot that runs it.
const QHash<QString, Matcher>& matcherTable()
{
    static const QHash<QString, Matcher> table{
        {"markAt",
         [](CaseReader& r) {
             const QList<SpokenWord> words = SpokenWord::split(r.string("piece"));
             return QJsonObject{{"expected", markJson(markAt(words, r.integer("index")))}};
         }},
        {"phraseAt",
         [](CaseReader& r) {
             const QList<SpokenWord> words = SpokenWord::split(r.string("piece"));
             return QJsonObject{{"expected", markJson(phraseAt(words, r.integer("index")))}};
         }},
        {"emojiAt",
         [](CaseReader& r) {
             const QList<SpokenWord> words = SpokenWord::split(r.string("piece"));
             return QJsonObject{{"expected", emojiJson(emojiAt(words, r.integer("index")))}};
         }},
        {"noSpaceAt",
         [](CaseReader& r) {
             const QList<SpokenWord> words = SpokenWord::split(r.string("piece"));
             // Always asks at word 0, with the word before given apart from the piece. Without
             // "previous" the matcher gets nothing, which is not the same as an empty word.
             return QJsonObject{{"expected", noSpaceAt(words, 0, r.optionalString("previous"))}};
         }},
        {"allCapsAt",
         [](CaseReader& r) {
             const QList<SpokenWord> words = SpokenWord::split(r.string("piece"));
             return QJsonObject{{"expected", allCapsAt(words, 0, r.optionalString("previous"))}};
         }},
        {"command",
         [](CaseReader& r) {
             const QStringList norms = normsOf(r.string("clause"));
             // Asks twice with the same words and the last argument changed, so a case for this
             // matcher must hold both "expected" and "whole", null where no command is found.
             return QJsonObject{{"expected", commandJson(command(norms, false))},
                                {"whole", commandJson(command(norms, true))}};
         }},
        {"refinement",
         [](CaseReader& r) {
             return QJsonObject{{"expected", commandJson(refinement(normsOf(r.string("clause"))))}};
         }},
        {"sayPrefix",
         [](CaseReader& r) { return QJsonObject{{"expected", sayPrefix(normsOf(r.string("clause")))}}; }},
        {"neverMindAt",
         [](CaseReader& r) {
             const QList<SpokenWord> words = SpokenWord::split(r.string("piece"));
             return QJsonObject{
                 {"expected", countJson(neverMindAt(words, r.integer("index"), r.boolean("atClauseStart")))}};
         }},
        {"cueAt",
         [](CaseReader& r) {
             const QList<SpokenWord> words = SpokenWord::split(r.string("piece"));
             return QJsonObject{{"expected", cueJson(cueAt(words, r.integer("index"), r.boolean("atClauseStart")))}};
         }},
        {"skeleton",
         [](CaseReader& r) { return QJsonObject{{"expected", VocabFixer::skeleton(r.string("text"))}}; }},
        {"joined", [](CaseReader& r) { return QJsonObject{{"expected", VocabFixer::joined(r.string("text"))}}; }},
        {"fix",
         [](CaseReader& r) {
             const QList<VocabEntry> entries = entriesOf(r, "vocabulary");
             // Without "common" no word counts as common. The key is read only when it is there,
             // since strings() would note a missing one as a problem.
             const QStringList common = r.has("common") ? r.strings("common") : QStringList{};
             const QSet<QString> commonWords(common.begin(), common.end());
             // The set is captured by value, so the function handed to the fixer carries its own
             // and doesn't depend on this scope.
             const VocabFixer fixer(entries, [commonWords](const QString& heard) { return commonWords.contains(heard); });
             return QJsonObject{{"expected", fixer.fix(r.string("text"))}};
         }},
    };
    return table;
}

} // namespace

class TestTextRulesCorpus : public QObject {
    Q_OBJECT

    struct Case {
        QString row;
        QJsonObject json;
    };
    // Both lists are filled once in initTestCase() and only read after that; Qt Test calls it
    // before the data slots.
    QList<Case> m_builder;
    QList<Case> m_matchers;

    // A row carries the whole case as JSON, and its fields are read in the test slot. A case that
    // doesn't read therefore fails under its own name and leaves the others to run.
    static void addRows(const QList<Case>& cases)
    {
        QTest::addColumn<QJsonObject>("json");
        for (const Case& one : cases)
            QTest::newRow(qPrintable(one.row)) << one.json;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The path is fixed when the test is built, and the macro has to be a string literal for
        // QStringLiteral to take it.
        const QString folder = QStringLiteral(PEMZO_TEXT_RULES_CORPUS);
        QVERIFY2(QDir(folder).exists(), qPrintable(folder + " is missing"));
        // Sorting by name keeps the order of the rows the same from run to run.
        const QStringList files = QDir(folder).entryList({"*.json"}, QDir::Files, QDir::Name);
        // Problems are gathered over all files and reported together, so one run shows every
        // broken file and case. A file that can't be opened ends the loading at once.
        QStringList problems;
        for (const QString& name : files) {
            QFile file(QDir(folder).filePath(name));
            QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(name));
            QJsonParseError error;
            const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
            // After a failed parse this is just an empty object; the parse error is tested first,
            // so it is the one reported.
            const QJsonObject top = document.object();
            if (error.error != QJsonParseError::NoError) {
                problems.append(QStringLiteral("%1 at %2: %3").arg(name).arg(error.offset).arg(error.errorString()));
                continue;
            }
            // With both keys present, a size of 2 rules out a third one, such as a misspelt key.
            if (!top.value("about").isString() || !top.value("cases").isArray() || top.size() != 2) {
                problems.append(name + ": wants exactly \"about\" and \"cases\"");
                continue;
            }
            QSet<QString> seen;
            for (const QJsonValue item : top.value("cases").toArray()) {
                const QJsonObject json = item.toObject();
                const QString caseName = json.value("name").toString();
                // Catches an item that is no object too, since it reads as an empty one without a
                // name. Names have to differ within one file only, because the row name starts
                // with the file's.
                if (caseName.isEmpty() || seen.contains(caseName)) {
                    problems.append(QStringLiteral("%1: a case without a name of its own (%2)").arg(name, compact(item)));
                    continue;
                }
                seen.insert(caseName);
                // A case called "comma" in marks.json becomes the row "marks: comma".
                Case one{QFileInfo(name).completeBaseName() + ": " + caseName, json};
                (json.contains("matcher") ? m_matchers : m_builder).append(one);
            }
        }
        // A failure in initTestCase() makes Qt Test skip the other slots, so no case runs on a
        // corpus that was read in part.
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(u'\n')));
        // Either list being empty is a failure, so a rule that sorts the cases wrongly can't pass
        // by running nothing.
        QVERIFY2(!m_builder.isEmpty() && !m_matchers.isEmpty(), "the corpus holds no cases");
    }

    void builder_data() { addRows(m_builder); }

    void builder()
    {
        QFETCH(QJsonObject, json);
        CaseReader reader(json);
        // The result isn't needed, but the read marks the key as known; without it every case
        // would fail on "name". The matcher slot does the same.
        reader.string("name");
        const QString before = reader.optionalString("before").value_or(QString());
        const QStringList pieces = reader.strings("pieces");
        const QString expected = reader.string("expected");
        const bool autoCaps = reader.boolean("autoCaps", true);
        const bool dropFillers = reader.boolean("dropFillers", true);
        std::optional<VocabFixer> fixer;
        // Filled before problem() is asked, since reading the entries marks the key and may note a
        // bad entry.
        if (reader.has("vocabulary"))
            fixer.emplace(entriesOf(reader, "vocabulary"), pemzo::test::dictationLowercase());
        const QString problem = reader.problem();
        QVERIFY2(problem.isEmpty(), qPrintable("the case doesn't read: " + problem));

        Dictation dictation(before, pemzo::test::dictationLowercase(), autoCaps, dropFillers);
        // One Dictation takes all the pieces, as a later piece can change what an earlier one
        // typed; the fixer sees each piece by itself.
        for (const QString& piece : pieces)
            dictation.add(fixer ? fixer->fix(piece) : piece);
        const QString typed = dictation.text();
        // The report below is put together only for a case that failed.
        if (typed == expected)
            return;
        QStringList shownPieces;
        for (const QString& piece : pieces)
            shownPieces.append(shown(piece));
        const QString message = QStringLiteral("\n  before:   %1\n  pieces:   %2\n%3")
                                    .arg(shown(before), shownPieces.join(", "), textDiff(expected, typed));
        QFAIL(qPrintable(message));
    }

    void matchers_data() { addRows(m_matchers); }

    void matchers()
    {
        QFETCH(QJsonObject, json);
        CaseReader reader(json);
        reader.string("name");
        const QString name = reader.string("matcher");
        // An unknown name gives an empty function, which tests as false; calling it would throw,
        // so the check has to come first.
        const Matcher matcher = matcherTable().value(name);
        QVERIFY2(matcher, qPrintable("no matcher " + name));
        // Runs before the expected values are read, because the keys of its result say where they
        // are: "command" answers under "expected" and "whole", so both are read from the case. A
        // key the case lacks is noted by value().
        const QJsonObject found = matcher(reader);
        QJsonObject expected;
        for (const QString& key : found.keys())
            expected.insert(key, reader.value(key));
        // Asked only now, when the inputs and all expected answers have been read; a case that
        // doesn't read is reported as such, not as a wrong answer.
        const QString problem = reader.problem();
        QVERIFY2(problem.isEmpty(), qPrintable("the case doesn't read: " + problem));

        QStringList lines;
        for (const QString& key : found.keys()) {
            const QJsonValue want = expected.value(key);
            const QJsonValue got = found.value(key);
            // Compares whole JSON values, so the order of keys in an object doesn't matter, but a
            // key too many or too few does.
            if (want == got)
                continue;
            // The answers other than "expected" are named.
            const QString label = key == u"expected" ? QString() : "  " + key + ":\n";
            // Two strings get the caret that shows where they part; anything else, also a string
            // against null, is printed in compact form.
            if (want.isString() && got.isString())
                lines.append(label + textDiff(want.toString(), got.toString()));
            else
                lines.append(label + QStringLiteral("  expected: %1\n  found:    %2").arg(compact(want), compact(got)));
        }
        // Fails once with all answers that differ, and prints the case itself so that its inputs
        // can be seen beside them.
        if (!lines.isEmpty())
            QFAIL(qPrintable(QStringLiteral("\n  %1 of %2\n").arg(name, compact(json)) + lines.join(u'\n')));
    }
};

QTEST_GUILESS_MAIN(TestTextRulesCorpus)
#include "TestTextRulesCorpus.moc"
