#include "PemzoClipboardKit/Design/DivuPalette.h"

#include <QTest>

using namespace pemzo;

class TestDivuPalette : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void placeholder() { QVERIFY(DivuPalette::amber().isFixed()); }
};

QTEST_MAIN(TestDivuPalette)
#include "TestDivuPalette.moc"
