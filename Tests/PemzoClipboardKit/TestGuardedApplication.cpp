#include "PemzoClipboardKit/GuardedApplication.h"

#include <QTest>
#include <QTimer>

#include <functional>
#include <new>
#include <stdexcept>

using namespace pemzo;

class TestGuardedApplication final : public QObject {
    Q_OBJECT
private slots:
    void aThrowingHandlerLeavesTheLoopRunning_data();
    void aThrowingHandlerLeavesTheLoopRunning();
};

Q_DECLARE_METATYPE(std::function<void()>)

void TestGuardedApplication::aThrowingHandlerLeavesTheLoopRunning_data()
{
    QTest::addColumn<std::function<void()>>("handler");
    QTest::newRow("out of memory") << std::function<void()>([] { throw std::bad_alloc(); });
    QTest::newRow("a standard exception") << std::function<void()>([] { throw std::runtime_error("bad answer"); });
    QTest::newRow("anything else") << std::function<void()>([] { throw 7; });
}

// Without the guard each row ends the test program in std::terminate.
void TestGuardedApplication::aThrowingHandlerLeavesTheLoopRunning()
{
    QFETCH(std::function<void()>, handler);
    auto* app = qobject_cast<GuardedApplication*>(QCoreApplication::instance());
    QVERIFY(app);
    const int before = app->thrown();
    bool after = false;
    QTimer::singleShot(0, this, handler);
    QTimer::singleShot(20, this, [&after] { after = true; });
    QVERIFY(QTest::qWaitFor([&] { return after; }, 5000));
    QCOMPARE(app->thrown(), before + 1);
}

int main(int argc, char** argv)
{
    GuardedApplication app(argc, argv);
    TestGuardedApplication test;
    return QTest::qExec(&test, argc, argv);
}

#include "TestGuardedApplication.moc"
