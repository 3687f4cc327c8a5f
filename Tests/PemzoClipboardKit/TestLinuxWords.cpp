// What the program says to a person names what a Linux desktop has: no
// string anywhere in the sources speaks of the Mac's keychain, system or bar.

#include "Support/SourceStrings.h"

#include <QTest>

using namespace pemzo;
using namespace pemzo::test;

class TestLinuxWords : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void noStringNamesTheMac_data()
    {
        QTest::addColumn<QString>("word");
        QTest::newRow("Keychain") << "keychain";
        QTest::newRow("macOS") << "macOS";
        QTest::newRow("Control Center") << "Control Center";
        QTest::newRow("menu bar") << "menu bar";
    }

    void noStringNamesTheMac()
    {
        QFETCH(QString, word);
        const QList<SourceString> strings = sourceStrings();
        // The scan reads what a person is shown, pieces joined.
        const auto shown = [&strings](const QString& text) {
            return std::any_of(strings.cbegin(), strings.cend(),
                               [&text](const SourceString& string) { return string.text.contains(text); });
        };
        QVERIFY(shown(QStringLiteral("The keyring wouldn't store the key. Try again.")));
        QVERIFY(shown(QStringLiteral("Another way, while you dictate: the sound menu in the tray")));
        QStringList found;
        for (const SourceString& string : strings) {
            // Logging categories name areas of the code, not things a person reads.
            if (string.text.startsWith(QLatin1String("app.pemzo.mac")))
                continue;
            if (string.text.contains(word, Qt::CaseInsensitive))
                found.append(string.file + u':' + QString::number(string.line) + QStringLiteral(": ") + string.text);
        }
        QVERIFY2(found.isEmpty(), qPrintable(found.join(u'\n')));
    }

    // What the scan takes for a string, and what it passes over.
    void theScanReadsLiterals_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QStringList>("strings");
        QTest::newRow("adjacent pieces join") << "f(\"one \"\n  \"two\");" << QStringList{"one two"};
        QTest::newRow("comments and includes are passed over")
            << "#include \"menu bar.h\"\n// \"no\"\n/* \"nor\" */ x = \"yes\";" << QStringList{"yes"};
        QTest::newRow("a raw string") << "r = R\"~(a \"quoted\" )\" word)~\";" << QStringList{"a \"quoted\" )\" word"};
        QTest::newRow("characters and digit separators")
            << "c = '\"'; n = 1'000'000; s = \"after\";" << QStringList{"after"};
        QTest::newRow("an escaped quote") << "s = \"say \\\"hi\\\"\";" << QStringList{"say \\\"hi\\\""};
    }

    void theScanReadsLiterals()
    {
        QFETCH(QString, source);
        QFETCH(QStringList, strings);
        QStringList read;
        for (const SourceString& string : stringsOf(source))
            read.append(string.text);
        QCOMPARE(read, strings);
    }
};

QTEST_MAIN(TestLinuxWords)
#include "TestLinuxWords.moc"
