/*
 * Tests the section that counts, keeps and clears past dictations. Each test sets values on its
 * own AppState, builds the section over it and works the real buttons and menus, while a recorder
 * collects the actions they ask for. Clearing takes two steps: the button opens an alert, and only
 * the alert's answer may lead to an action.
 */
#include "PemzoClipboardKit/RecordingActions.h"

#include "PemzoClipboardKit/Controller/AppState.h"
#include "PemzoClipboardKit/Design/DivuButton.h"
#include "PemzoClipboardKit/Design/DivuMenuPicker.h"
#include "PemzoClipboardKit/SettingsPages/RecentDictationsSection.h"

#include <QAbstractButton>
#include <QMenu>
#include <QMessageBox>
#include <QTest>

using namespace pemzo;
using namespace pemzo::test;

class TestRecentDictationsSection : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void countLine_data()
    {
        QTest::addColumn<qint64>("count");
        QTest::addColumn<QString>("size");
        QTest::addColumn<QString>("text");
        QTest::newRow("none") << qint64(0) << "" << "None yet";
        QTest::newRow("with recordings") << qint64(12) << "3.4 MB" << "12 · 3.4 MB";
        QTest::newRow("without recordings") << qint64(12) << "" << "12";
        // Thousands get no separator: 1500 shows as plain digits.
        QTest::newRow("not grouped") << qint64(1500) << "" << "1500";
    }

    void countLine()
    {
        QFETCH(qint64, count);
        QFETCH(QString, size);
        QFETCH(QString, text);
        AppState state;
        state.setDictationCount(count);
        state.setRecordingsSize(size);
        RecentDictationsSection section(state);
        QCOMPARE(section.count(), text);
        QCOMPARE(section.showButton()->isEnabled(), count > 0);
        QCOMPARE(section.clearButton()->isEnabled(), count > 0);
    }

    void retention()
    {
        AppState state;
        RecordingActions recorder(state);
        state.setDictationRetention(DictationRetention::month);
        RecentDictationsSection section(state);
        QCOMPARE(section.retentionPicker()->current(), QStringLiteral("30 days"));
        // The menu is opened by a click as a user would do it, and its entries are read
        // afterwards.
        section.retentionPicker()->click();
        QStringList labels;
        for (QAction* action : section.retentionPicker()->menu()->actions())
            labels << action->text();
        QCOMPARE(labels, (QStringList{"7 days", "30 days", "90 days", "The last 500", "Forever"}));
        // Entries count from 0, so 3 is "The last 500", which has to arrive as count500. trigger()
        // doesn't close a menu, hence the hide() after it.
        section.retentionPicker()->menu()->actions().value(3)->trigger();
        section.retentionPicker()->menu()->hide();
        QCOMPARE(recorder.take(),
                 (QList<RecordedCall>{{"setDictationRetention", {QVariant::fromValue(DictationRetention::count500)}}}));
    }

    void clearAsksFirst_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QStringList>("calls");
        QTest::newRow("clear") << "Clear" << QStringList{"clearDictations"};
        QTest::newRow("cancel") << "Cancel" << QStringList{};
    }

    void clearAsksFirst()
    {
        QFETCH(QString, answer);
        QFETCH(QStringList, calls);
        AppState state;
        RecordingActions recorder(state);
        state.setDictationCount(12);
        // The window owns the section. It is declared after the state, so both widgets are gone
        // before the state is.
        QWidget window;
        auto* section = new RecentDictationsSection(state, &window);
        window.show();
        section->showButton()->click();
        // take() also empties the record, so the later check for no calls sees only what came
        // after. value(0) on an empty list gives a default entry, which fails the comparison
        // instead of reading past the end.
        QCOMPARE(recorder.take().value(0).name, QStringLiteral("showDictations"));
        section->clearButton()->click();
        QVERIFY(section->confirmClear());
        QMessageBox* box = section->alert();
        QVERIFY(box);
        QCOMPARE(box->text(), QStringLiteral("Clear recent dictations?"));
        // The alert is open but unanswered, and nothing may have been cleared yet.
        QVERIFY(recorder.calls().isEmpty());
        QAbstractButton* chosen = nullptr;
        // Buttons are found by their text, because a message box orders them by platform.
        for (QAbstractButton* b : box->buttons()) {
            if (b->text() == answer)
                chosen = b;
            if (b->text() == QLatin1String("Clear"))
                QCOMPARE(box->buttonRole(b), QMessageBox::DestructiveRole);
        }
        QVERIFY(chosen);
        chosen->click();
        QCoreApplication::processEvents();
        QCOMPARE(recorder.names(), calls);
        QVERIFY(!section->confirmClear());
    }
};

QTEST_MAIN(TestRecentDictationsSection)
#include "TestRecentDictationsSection.moc"
