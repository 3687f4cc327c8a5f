/*
 * Checks that a LazyLibrary loads its shared objects at the first symbol lookup and not at
 * construction, and that it remembers a failure. Loading is observed from outside through the
 * process's memory map. Failures are also looked up in the shared ProblemLog, which is state
 * common to the rows.
 */
#include "PemzoSyncCore/LazyLibrary.h"
#include "PemzoSyncCore/ProblemLog.h"

#include "Support/MappedFile.h"

#include <QTest>

#include <libheif/heif_version.h>

using namespace pemzo;

namespace {

// libheif stands in for a library nothing in this test links.
const QString heif = QStringLiteral("libheif.so.%1").arg(LIBHEIF_NUMERIC_VERSION >> 24);

} // namespace

class TestLazyLibrary : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Nothing is in the process before the first call.
    void opensOnTheFirstCall()
    {
        // This slot has to stay first, since slots run in declaration order and the rows below
        // load libheif. If it is mapped already, nothing can be shown about the first call.
        if (test::isMapped(QStringLiteral("libheif.so")))
            QSKIP("something in this test loaded libheif already");
        // The top byte of the version number is the major version, which the soname carries: 1.x
        // gives libheif.so.1.
        LazyLibrary library(QStringLiteral("libheif"), {heif});
        QVERIFY(!library.isOpen());
        QVERIFY(!test::isMapped(QStringLiteral("libheif.so")));
        QVERIFY(library.symbol("heif_get_version"));
        QVERIFY(library.isOpen());
        QVERIFY(test::isMapped(QStringLiteral("libheif.so")));
    }

    void keepsWhatFails_data()
    {
        QTest::addColumn<QStringList>("sonames");
        QTest::addColumn<QString>("function");
        // Kept apart from the failure text because a library can open and still lack the function.
        QTest::addColumn<bool>("opens");
        QTest::addColumn<QString>("failure");
        QTest::newRow("a function it has") << QStringList{heif} << "heif_get_version" << true << QString();
        QTest::newRow("a function it lacks")
            << QStringList{heif} << "pemzo_absent" << true << "the test libraries couldn't be loaded: no pemzo_absent";
        // The sonames are not alternatives: libheif comes second and exists, yet the whole set
        // counts as not open. The text after the soname is the dynamic loader's own message.
        QTest::newRow("a library that isn't there")
            << QStringList{QStringLiteral("libpemzo-absent.so.1"), heif} << "heif_get_version" << false
            << "the test libraries couldn't be loaded: libpemzo-absent.so.1: cannot open shared object file: No "
               "such file or directory";
    }

    // What fails is kept and shown in the problem log; the next call answers the same.
    void keepsWhatFails()
    {
        QFETCH(QStringList, sonames);
        QFETCH(QString, function);
        QFETCH(bool, opens);
        QFETCH(QString, failure);
        LazyLibrary library(QStringLiteral("the test libraries"), sonames);
        // The log is shared, so entries from an earlier row would spoil the count below.
        ProblemLog::shared().clear();

        // The named array keeps the character pointer valid for both lookups.
        const QByteArray name = function.toLatin1();
        void* found = library.symbol(name.constData());
        QCOMPARE(found != nullptr, failure.isEmpty());
        QCOMPARE(library.isOpen(), opens);
        QCOMPARE(library.failure(), failure);
        QCOMPARE(library.symbol(name.constData()), found);
        QCOMPARE(library.failure(), failure);
        const QList<ProblemLog::Entry> problems = ProblemLog::shared().recent();
        QCOMPARE(problems.size(), failure.isEmpty() ? 0 : 1);
        // The list is empty when nothing failed, and first() needs an entry.
        if (!failure.isEmpty()) {
            QCOMPARE(problems.first().area, "libraries");
            QCOMPARE(problems.first().message, failure);
        }
    }
};

QTEST_GUILESS_MAIN(TestLazyLibrary)
#include "TestLazyLibrary.moc"
