/*
 * Checks how ComputerName reads PRETTY_HOSTNAME from the text of a machine-info file, and that the
 * name it gives for the running machine is not blank. The parser is handed bytes, so the rows need
 * no file on disk.
 */
#include "PemzoPlatform/System/ComputerName.h"

#include <QTest>

using namespace pemzo;

class TestComputerName : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void prettyHostName_data()
    {
        QTest::addColumn<QByteArray>("machineInfo");
        QTest::addColumn<std::optional<QString>>("name");
        using Name = std::optional<QString>;
        QTest::newRow("double quotes, as hostnamectl writes it")
            << QByteArray("PRETTY_HOSTNAME=\"Ada's Laptop\"\nCHASSIS=laptop\n") << Name("Ada's Laptop");
        QTest::newRow("single quotes") << QByteArray("PRETTY_HOSTNAME='Study \"PC\"'\n") << Name("Study \"PC\"");
        QTest::newRow("unquoted") << QByteArray("PRETTY_HOSTNAME=desk") << Name("desk");
        QTest::newRow("escapes inside double quotes")
            << QByteArray("PRETTY_HOSTNAME=\"Say \\\"hi\\\" \\\\ \\$HOME\"") << Name("Say \"hi\" \\ $HOME");
        QTest::newRow("UTF-8") << QByteArray("PRETTY_HOSTNAME=\"Ævar’s café 東京\"") << Name("Ævar’s café 東京");
        // A commented line is skipped even though it holds the key, and blanks around the key, the
        // equals sign and the value are ignored.
        QTest::newRow("comments and other keys")
            << QByteArray("# PRETTY_HOSTNAME=old\nICON_NAME=computer\n  PRETTY_HOSTNAME = \"box\"  \n") << Name("box");
        QTest::newRow("the last assignment wins")
            << QByteArray("PRETTY_HOSTNAME=one\nPRETTY_HOSTNAME=two\n") << Name("two");
        QTest::newRow("a key that only begins alike") << QByteArray("PRETTY_HOSTNAME_OLD=x\n") << Name();
        // An empty value counts as no name, the same as a missing key.
        QTest::newRow("an empty value") << QByteArray("PRETTY_HOSTNAME=\"\"\n") << Name();
        QTest::newRow("no such key") << QByteArray("CHASSIS=desktop\n") << Name();
        QTest::newRow("an empty file") << QByteArray() << Name();
    }

    void prettyHostName()
    {
        QFETCH(QByteArray, machineInfo);
        QFETCH(std::optional<QString>, name);
        QCOMPARE(ComputerName::prettyHostName(machineInfo), name);
    }

    // The answer depends on the machine, so only its not being blank can be checked.
    void currentNamesThisComputer()
    {
        const std::optional<QString> name = ComputerName::current();
        if (!name)
            QSKIP("this machine has neither a pretty host name nor a host name");
        QVERIFY(!name->trimmed().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestComputerName)
#include "TestComputerName.moc"
