/*
 * Checks the export bar of a transcript window: its count of words, the note that follows a copy,
 * the export menu and the keys for saving and copying. Apart from the pure formatting test, each
 * test builds a Rig, which finishes a job with given paragraphs without an engine and shows its
 * view. It then clicks or sends keys and looks at the bar, the in-memory pasteboard or the noted
 * save requests. The job's question for a place is answered with none, so a save goes no further
 * than its request.
 */
#include "PemzoClipboardKit/TranscriptionWindow/ExportBar.h"

#include "PemzoClipboardKit/Design/DivuButton.h"
#include "PemzoClipboardKit/Design/DivuText.h"
#include "PemzoClipboardKit/Transcription/TranscriptionJob.h"
#include "PemzoClipboardKit/TranscriptionWindow/NoteLabelStyle.h"
#include "PemzoClipboardKit/TranscriptionWindow/ReaderText.h"
#include "PemzoClipboardKit/TranscriptionWindow/TranscriptionView.h"
#include "PemzoPlatform/Clipboard/MemoryPasteboard.h"
#include "PemzoPlatform/Settings/UserDefaults.h"
#include "Support/FakeClock.h"

#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QTemporaryDir>
#include <QTest>

using namespace pemzo;
using namespace pemzo::test;
using Format = TranscriptExport::Format;
using Paragraphs = QList<TranscriptParagraph>;

namespace {

// Exactly n words with single spaces between, so words(3) is "w w w" and the expected counts
// follow from the argument.
QString words(int n)
{
    return QStringList(n, QStringLiteral("w")).join(QLatin1Char(' '));
}

} // namespace

class TestExportBar : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;

    // A finished transcript in a shown window, its saves noted.
    struct Rig {
        // The order of these members matters: job and view are built from the ones above them, and
        // are destroyed before them.
        FakeClock clock;
        UserDefaults defaults;
        MemoryPasteboard pasteboard;
        TranscriptionJob job;
        TranscriptionView view;
        QList<TranscriptionJob::SaveRequest> asked;

        Rig(const QString& folder, const Paragraphs& paragraphs)
            : job(QUrl::fromLocalFile(folder + "/talk.m4a"), defaults, pasteboard, clock)
            , view(job, QString(), clock, clock)
        {
            // Notes the request, then returns an empty optional, as if no place had been chosen.
            // It captures this, so a Rig has to stay where it was built.
            job.choosePlace = [this](const TranscriptionJob::SaveRequest& request) {
                asked.append(request);
                return std::optional<QString>();
            };
            job.finish({"", {}, 60}, 2, QStringLiteral("Tiny"), paragraphs);
            view.resize(760, 660);
            view.show();
            // This only asks for activation. Tests that send keys wait for the window to become
            // active first, as shortcuts depend on it.
            view.activateWindow();
        }
        ExportBar& bar() const { return *view.exportBar(); }
        // Empty when nothing was asked, so a save that never came fails a comparison instead of
        // reading the last entry of an empty list.
        QString lastSavedName() const { return asked.isEmpty() ? QString() : asked.last().fileName; }
    };

private Q_SLOTS:
    // The expected texts hold a comma in "1,234", which comes from the locale; the machine's own
    // might group digits differently.
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }

    void size_data()
    {
        QTest::addColumn<Paragraphs>("paragraphs");
        QTest::addColumn<QString>("text");
        QTest::newRow("one paragraph") << Paragraphs{{0, 60, words(1234)}} << "1,234 words \u00B7 1 paragraph";
        // Words are added up over the paragraphs: 1,000 + 234 gives the same 1,234 as the row
        // above.
        QTest::newRow("two paragraphs") << Paragraphs{{0, 30, words(1000)}, {30, 60, words(234)}}
                                        << "1,234 words \u00B7 2 paragraphs";
        QTest::newRow("one word") << Paragraphs{{0, 1, "hello"}} << "1 words \u00B7 1 paragraph";
    }

    void size()
    {
        QFETCH(Paragraphs, paragraphs);
        QFETCH(QString, text);
        QCOMPARE(ExportBar::size(paragraphs), text);
    }

    void theNoteTakesTheCountsPlace()
    {
        Rig rig(m_dir.path(), {{0, 60, words(1234)}});
        QVERIFY(rig.bar().sizeText()->isVisible());
        QCOMPARE(rig.bar().sizeText()->text(), "1,234 words \u00B7 1 paragraph");
        QCOMPARE(rig.bar().note(), nullptr);
        rig.bar().copyButton()->click();
        // There is no note until something is copied. QVERIFY leaves the test on null, which
        // guards the lines that read through the pointer.
        QVERIFY(rig.bar().note());
        QCOMPARE(rig.bar().note()->title()->text(), "Copied 1,234 words");
        QCOMPARE(rig.bar().note()->symbol(), "checkmark.circle.fill");
        QVERIFY(!rig.bar().sizeText()->isVisible());
        QCOMPARE(rig.bar().copyButton()->toolTip(), "Copy the transcript (Ctrl+Shift+C)");
    }

    void theMenu()
    {
        Rig rig(m_dir.path(), {{0, 60, words(10)}});
        QStringList items;
        for (QAction* action : rig.bar().exportMenu()->actions())
            items.append(action->text());
        // The order counts as well as the wording, since the subtitles entry is picked by its
        // index, 2, further down.
        QCOMPARE(items, (QStringList{"Markdown (.md)\u2026", "Plain text (.txt)\u2026", "Subtitles (.srt)\u2026",
                                     "Web subtitles (.vtt)\u2026"}));
        QCOMPARE(rig.bar().exportButton()->toolTip(),
                 "Save as Markdown, plain text or subtitles (Ctrl+S saves as Markdown again)");
        // The place is declined, yet the tooltip names Subtitles afterwards: the format is
        // remembered once it is chosen, not once a file is written.
        rig.bar().exportMenu()->actions().at(2)->trigger();
        QCOMPARE(rig.lastSavedName(), "talk.srt");
        QCOMPARE(rig.bar().exportButton()->toolTip(),
                 "Save as Markdown, plain text or subtitles (Ctrl+S saves as Subtitles again)");
    }

    void ctrlSSavesInTheLastFormat_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<QString>("name");
        // An invalid QVariant stands for a key that was never set, and the test then leaves the
        // defaults alone.
        QTest::newRow("unset") << QVariant() << "talk.md";
        QTest::newRow("subtitles") << QVariant("srt") << "talk.srt";
        // A stored value that matches no format falls back to Markdown, just as an unset one does.
        QTest::newRow("an unknown value") << QVariant("docx") << "talk.md";
    }

    void ctrlSSavesInTheLastFormat()
    {
        QFETCH(QVariant, stored);
        QFETCH(QString, name);
        Rig rig(m_dir.path(), {{0, 60, words(10)}});
        // Stored after the job and view exist, so the format has to be looked up later than their
        // construction.
        if (stored.isValid())
            rig.defaults.set(TranscriptionJob::exportFormatKey, stored);
        QVERIFY(QTest::qWaitForWindowActive(&rig.view));
        QTest::keyClick(&rig.view, Qt::Key_S, Qt::ControlModifier);
        QCOMPARE(rig.asked.size(), 1);
        QCOMPARE(rig.lastSavedName(), name);
    }

    // Ctrl+Shift+C copies the version shown; plain Ctrl+C stays with the
    // reader, which copies its selection.
    void copyKeys()
    {
        Rig rig(m_dir.path(), {{0, 30, "As heard one."}, {30, 60, "As heard two."}});
        // Upper case tells the polished version from the heard one in the copied text.
        rig.job.polish = [](QString text) -> QCoro::Task<std::optional<QString>> { co_return text.toUpper(); };
        rig.job.runPolish();
        // Polishing is a coroutine, so the event loop has to run until there is a result and the
        // work is marked as over.
        QTRY_VERIFY(rig.job.polished() && !rig.job.polishing());
        QVERIFY(QTest::qWaitForWindowActive(&rig.view));
        ReaderText* reader = rig.view.reader();
        // The reader has a copy key of its own, so the window's shortcut is tried with the focus
        // there.
        reader->setFocus();
        // Reads the job's in-memory pasteboard, which is separate from the system clipboard that
        // the reader's own copy fills.
        const auto copied = [&rig] { return rig.pasteboard.string().value_or(QString()); };
        QTest::keyClick(reader, Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
        QVERIFY2(copied().contains("AS HEARD ONE.") && copied().contains("AS HEARD TWO."), qPrintable(copied()));
        rig.job.setShowPolished(false);
        QTest::keyClick(reader, Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
        QVERIFY2(copied().contains("As heard one.") && copied().contains("As heard two."), qPrintable(copied()));

        const QString before = copied();
        QTextCursor cursor(reader->document());
        cursor.setPosition(0);
        // Characters 0 to 8 are "As heard": two letters, a space and five letters.
        cursor.setPosition(8, QTextCursor::KeepAnchor);
        reader->setTextCursor(cursor);
        QTest::keyClick(reader, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QApplication::clipboard()->text(), "As heard");
        // The job's pasteboard is untouched, so plain Ctrl+C reached the reader alone and didn't
        // set off the whole-transcript copy.
        QCOMPARE(copied(), before);
    }
};

QTEST_MAIN(TestExportBar)
#include "TestExportBar.moc"
