#include "PemzoPlatform/System/ProcessEnd.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTest>

#include <cstdio>

using namespace pemzo;

namespace {

// Says so if it is ever torn down.
struct Teardown {
    ~Teardown() { std::fputs("torn down\n", stdout); }
};

// The child mode: output left in stdio's buffer (a pipe is fully buffered),
// a static with a destructor, then the end.
[[noreturn]] void endWithPendingOutput(int status)
{
    static Teardown teardown;
    std::fputs("written before the end", stdout);
    ProcessEnd::now(status);
}

} // namespace

class TestProcessEnd : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void endsWithItsStatusItsOutputWrittenAndNoTeardown_data()
    {
        QTest::addColumn<int>("status");
        QTest::newRow("success") << 0;
        QTest::newRow("failure") << 3;
    }

    void endsWithItsStatusItsOutputWrittenAndNoTeardown()
    {
        QFETCH(int, status);
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--end"), QString::number(status)});
        QVERIFY(child.waitForFinished(10000));
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), status);
        QCOMPARE(child.readAllStandardOutput(), QByteArray("written before the end"));
    }
};

int main(int argc, char* argv[])
{
    if (argc >= 3 && QByteArray(argv[1]) == "--end")
        endWithPendingOutput(QByteArray(argv[2]).toInt());
    QCoreApplication app(argc, argv);
    TestProcessEnd test;
    return QTest::qExec(&test, argc, argv);
}

#include "TestProcessEnd.moc"
