/*
 * Drives a transcript search field with simulated keys and clicks, then reads back both the
 * widgets and the search object behind them. Typing changes the search's query, the window's
 * connection searches a fixed transcript again, and the field shows the result in its count label
 * and step buttons. Tests build their own window, so no query, current match or focus carries over
 * from one to the next. The tests that check focus make the window active first.
 */
#include "PemzoClipboardKit/TranscriptionWindow/TranscriptSearchField.h"

#include "PemzoClipboardKit/Design/DivuControl.h"
#include "PemzoClipboardKit/Design/DivuPalette.h"
#include "PemzoClipboardKit/Design/DivuText.h"
#include "PemzoClipboardKit/Transcription/TranscriptSearch.h"

#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>

#include <memory>

using namespace pemzo;

namespace {

// The expected counts rest on this text: "cat" is found three times, since it also sits inside
// both "cats", while "cats" is found twice, "dog" once and "horse" not at all.
const QString transcript = QStringLiteral("One cat.\nTwo cats.\nThree cats, and a dog.");

// A window with the field and another field beside it; the transcript is
// searched again whenever the query changes, as the reader window does.
struct Window {
    // Declared before the window so that it is destroyed after it: the field, a child of the
    // window, is built on this search.
    TranscriptSearch search;
    QWidget window;
    TranscriptSearchField* field;
    QLineEdit* other;

    Window()
    {
        auto* layout = new QVBoxLayout(&window);
        field = new TranscriptSearchField(search);
        other = new QLineEdit;
        layout->addWidget(field);
        layout->addWidget(other);
        // With the window as context, the connection ends when the window is destroyed.
        QObject::connect(&search, &TranscriptSearch::queryChanged, &window, [this] { search.refresh(transcript); });
        window.show();
    }
};

} // namespace

class TestTranscriptSearchField : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void looks()
    {
        Window w;
        QCOMPARE(w.field->size(), QSize(TranscriptSearchField::width, TranscriptSearchField::height));
        QCOMPARE(w.field->placeholderText(), "Search transcript");
        QCOMPARE(w.field->accessibleName(), "Search transcript");
        QCOMPARE(w.field->previousButton()->toolTip(), "Previous match (Ctrl+Shift+G)");
        QCOMPARE(w.field->nextButton()->toolTip(), "Next match (Ctrl+G)");
        QVERIFY(!w.field->countLabel()->isVisible());
        QVERIFY(!w.field->nextButton()->isVisible());
    }

    // Return steps forward; Shift+Return steps back once, without the submit.
    void keys()
    {
        Window w;
        w.field->setFocus();
        QTest::keyClicks(w.field, "cat");
        QCOMPARE(w.search.query(), "cat");
        QVERIFY(w.field->countLabel()->isVisible());
        QCOMPARE(w.field->countLabel()->text(), "1 of 3");
        QCOMPARE(w.field->countLabel()->color(), DivuPalette::muted());
        // From the first match a step back wraps to the last, and a step forward wraps to the
        // first again. If Shift+Return also ran the plain Return step, the label would be back at
        // "1 of 3" here.
        QTest::keyClick(w.field, Qt::Key_Return, Qt::ShiftModifier);
        QCOMPARE(w.field->countLabel()->text(), "3 of 3");
        QTest::keyClick(w.field, Qt::Key_Return);
        QCOMPARE(w.field->countLabel()->text(), "1 of 3");
        QTest::keyClick(w.field, Qt::Key_Enter);
        QCOMPARE(w.field->countLabel()->text(), "2 of 3");
        // The steps leave the search where it was: the count stays.
        QVERIFY(w.field->nextButton()->isEnabled());
        QCOMPARE(w.field->text(), "cat");
    }

    void noMatches()
    {
        Window w;
        w.field->setFocus();
        QTest::keyClicks(w.field, "horse");
        QCOMPARE(w.field->countLabel()->text(), "No matches");
        QCOMPARE(w.field->countLabel()->color(), DivuPalette::hot());
        QVERIFY(!w.field->previousButton()->isEnabled());
        QVERIFY(!w.field->nextButton()->isEnabled());
        QTest::keyClick(w.field, Qt::Key_Return);
        QCOMPARE(w.search.current(), std::nullopt);
    }

    void escape()
    {
        Window w;
        // A widget reports focus only while its window is the active one, so the focus checks
        // below depend on this.
        QApplication::setActiveWindow(&w.window);
        w.field->setFocus();
        QTest::keyClicks(w.field, "dog");
        QVERIFY(w.field->hasFocus());
        QTest::keyClick(w.field, Qt::Key_Escape);
        QCOMPARE(w.search.query(), QString());
        QCOMPARE(w.field->text(), QString());
        QVERIFY(!w.field->hasFocus());
        QVERIFY(!w.field->countLabel()->isVisible());
        QVERIFY(!w.field->previousButton()->isVisible());
    }

    // The window's keys reach the search from wherever the focus is.
    void windowKeys()
    {
        Window w;
        QApplication::setActiveWindow(&w.window);
        if (!QTest::qWaitForWindowActive(&w.window))
            QSKIP("the window can't be made active here");
        // The query is set on the search, not typed, so the next check covers the way from the
        // search to the field.
        w.search.setQuery("cats");
        QCOMPARE(w.field->text(), "cats");
        w.other->setFocus();
        QTest::keyClick(w.other, Qt::Key_G, Qt::ControlModifier);
        // The current match counts from 0, so 1 is the second "cats".
        QCOMPARE(w.search.current(), 1);
        QTest::keyClick(w.other, Qt::Key_G, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(w.search.current(), 0);
        QTest::keyClick(w.other, Qt::Key_F, Qt::ControlModifier);
        QVERIFY(w.field->hasFocus());
    }

    void clickingAStep()
    {
        Window w;
        w.search.setQuery("cat");
        QTest::mouseClick(w.field->nextButton(), Qt::LeftButton);
        QCOMPARE(w.search.current(), 1);
        QTest::mouseClick(w.field->previousButton(), Qt::LeftButton);
        QCOMPARE(w.search.current(), 0);
    }
};

QTEST_MAIN(TestTranscriptSearchField)
#include "TestTranscriptSearchField.moc"
