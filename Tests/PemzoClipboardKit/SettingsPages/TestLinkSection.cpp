/*
 * Checks the section that links this computer with a phone, both before and after linking: its
 * texts, which rows are visible, and what its buttons ask for. Each widget test sets the AppState
 * first and builds the section on it, while a recorder collects the requests in place of a
 * controller. Since the recorder changes nothing, a test can tell what the section does on its
 * own, such as "Copied", from what has to come from the state. Unlinking takes two steps, a button
 * and then an answer in a message box.
 */
#include "PemzoClipboardKit/RecordingActions.h"
#include "PemzoClipboardKit/SettingsPages/SettingsPageTestHelpers.h"

#include "PemzoClipboardKit/Controller/AppState.h"
#include "PemzoClipboardKit/Design/DivuButton.h"
#include "PemzoClipboardKit/Design/DivuIconTile.h"
#include "PemzoClipboardKit/Design/DivuSettingsRow.h"
#include "PemzoClipboardKit/Design/DivuStatusDot.h"
#include "PemzoClipboardKit/Design/DivuSwitch.h"
#include "PemzoClipboardKit/HistoryWindow/HistoryViewRules.h"
#include "PemzoClipboardKit/SettingsPages/LinkSection.h"
#include "PemzoSyncCore/Edition.h"

#include <QAbstractButton>
#include <QLocale>
#include <QMessageBox>
#include <QTest>

using namespace pemzo;
using namespace pemzo::test;

namespace {

void settle() { QCoreApplication::processEvents(); }

} // namespace


class TestLinkSection : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The unlink question shows the clip count with a comma, so the locale is fixed before any
    // test runs.
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }

    // A leading phone name with its dot is dropped and the rest gets a capital: "Dodu · active
    // now" reads "Active now". In "Last from Dodu · 5 min ago" the name is not at the start, so
    // the line stays whole. No line at all reads "Not seen yet".
    void phoneLine_data()
    {
        QTest::addColumn<QString>("phone");
        QTest::addColumn<std::optional<QString>>("line");
        QTest::addColumn<QString>("shown");
        // Each case runs with both names, and the name is part of the row's label, which keeps the
        // labels distinct.
        for (const char* phone : {"Dodu", "phone"}) {
            const QString p = QString::fromLatin1(phone);
            QTest::addRow("%s active now", phone) << p << std::optional<QString>(p + " · active now") << "Active now";
            QTest::addRow("%s last from", phone)
                << p << std::optional<QString>("Last from " + p + " · 5 min ago") << "Last from " + p + " · 5 min ago";
            QTest::addRow("%s never seen", phone) << p << std::optional<QString>() << "Not seen yet";
            QTest::addRow("%s without the word", phone) << p << std::optional<QString>("seen · today") << "Seen · today";
        }
        // Only the name passed in is dropped. With "phone" given, a line starting with "Dodu" is
        // left as it is.
        QTest::newRow("the other edition's word stays") << "phone" << std::optional<QString>("Dodu · now")
                                                        << "Dodu · now";
    }

    void phoneLine()
    {
        QFETCH(QString, phone);
        QFETCH(std::optional<QString>, line);
        QFETCH(QString, shown);
        QCOMPARE(LinkSection::phoneLineText(line, phone), shown);
    }

    void notLinkedShowsOnlyTheHeader()
    {
        AppState state;
        RecordingActions recorder(state);
        // The status text set here must not appear: while unlinked, the section shows a pairing
        // hint in its place. The dot is still checked against the palette's hot colour.
        state.setStatus({QStringLiteral("Not linked"), StatusLine::Tone::bad});
        LinkSection section(state);
        section.resize(600, 400);
        // isVisible() needs a shown section; without this, the checks for hidden rows would pass
        // for the wrong reason.
        section.show();
        QCOMPARE(section.titleLine(), QStringLiteral("Not linked yet"));
        QCOMPARE(section.statusLine(), QStringLiteral("Pair once with the link code from Pemzo on your phone"));
        QCOMPARE(section.tile()->symbol(), QStringLiteral("link.badge.plus"));
        QVERIFY(!section.tile()->isLit());
        QCOMPARE(section.dot()->color(), DivuPalette::hot());
        QVERIFY(section.linkButton()->isVisible());
        QCOMPARE(section.linkButton()->kind(), DivuButton::Kind::primary);
        // The casts give the list a single element type, since the accessors return pointers to
        // different classes.
        for (QWidget* w : {static_cast<QWidget*>(section.syncNowButton()), static_cast<QWidget*>(section.sharing()),
                           static_cast<QWidget*>(section.phoneRow()), static_cast<QWidget*>(section.serverRow()),
                           static_cast<QWidget*>(section.codeRow())})
            QVERIFY(!w->isVisible());
        section.linkButton()->click();
        QCOMPARE(recorder.names(), QStringList{"showLink"});
    }

    // One row for each tone, which decides the dot's colour. Only the first has a server, so both
    // the shown and the hidden server row are covered.
    void linkedRows_data()
    {
        QTest::addColumn<StatusLine::Tone>("tone");
        QTest::addColumn<std::optional<QString>>("server");
        QTest::newRow("good, with a server") << StatusLine::Tone::good << std::optional<QString>("sync.example.org");
        QTest::newRow("busy") << StatusLine::Tone::busy << std::optional<QString>();
        QTest::newRow("bad") << StatusLine::Tone::bad << std::optional<QString>();
        QTest::newRow("idle") << StatusLine::Tone::idle << std::optional<QString>();
    }

    void linkedRows()
    {
        QFETCH(StatusLine::Tone, tone);
        QFETCH(std::optional<QString>, server);
        AppState state;
        RecordingActions recorder(state);
        state.setLinked(true);
        state.setStatus({QStringLiteral("Connected"), tone});
        state.setServer(server);
        LinkSection section(state);
        section.resize(600, 400);
        section.show();
        QCOMPARE(section.titleLine(), QStringLiteral("Linked with your ") + Edition::phone());
        QCOMPARE(section.statusLine(), QStringLiteral("Connected"));
        // The expected colour comes from the history window's rule, so the dot has to agree with
        // that window for every tone.
        QCOMPARE(section.dot()->color(), HistoryViewRules::toneColour(tone));
        QCOMPARE(section.tile()->symbol(), QStringLiteral("link"));
        QVERIFY(section.tile()->isLit());
        QVERIFY(!section.linkButton()->isVisible());
        QVERIFY(section.syncNowButton()->isVisible());
        QVERIFY(section.sharing()->isVisible());
        // No phone line was set, so the row is there but reads as never seen.
        QCOMPARE(section.phoneValue(), QStringLiteral("Not seen yet"));
        QCOMPARE(section.serverRow()->isVisible(), server.has_value());
        if (server)
            QCOMPARE(section.serverValue(), *server);
        QVERIFY(section.codeRow()->isVisible());

        // Sharing reads the negation of paused and asks for the change only.
        QVERIFY(section.sharing()->isOn());
        section.sharing()->click();
        section.syncNowButton()->click();
        QCOMPARE(recorder.take(), (QList<RecordedCall>{{"setPaused", {true}}, {"syncNow", {}}}));
        // The click only asks: the recorder wrote nothing, so the state is still not paused.
        QVERIFY(!state.paused());
    }

    void copyingReadsCopied()
    {
        AppState state;
        RecordingActions recorder(state);
        state.setLinked(true);
        LinkSection section(state);
        QCOMPARE(section.copyButton()->text(), QStringLiteral("Copy Link Code"));
        QCOMPARE(section.copyButton()->toolTip(), LinkSection::copyTooltip);
        QVERIFY(!section.copied());
        section.copyButton()->click();
        QCOMPARE(recorder.names(), QStringList{"copyLinkCode"});
        // Set by the click itself, without waiting for an answer or a change in the state.
        QVERIFY(section.copied());
        QCOMPARE(section.copyButton()->text(), QStringLiteral("Copied"));
        // A later refresh keeps it.
        state.setClipCount(3);
        settle();
        QCOMPARE(section.copyButton()->text(), QStringLiteral("Copied"));
        section.differentCodeButton()->click();
        // names() leaves the calls in the recorder, so the earlier copyLinkCode is still listed
        // first.
        QCOMPARE(recorder.names(), (QStringList{"copyLinkCode", "showLink"}));
        // A section built again starts over.
        LinkSection again(state);
        QCOMPARE(again.copyButton()->text(), QStringLiteral("Copy Link Code"));
    }

    void unlinkAsksFirst_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QStringList>("calls");
        QTest::newRow("unlink") << "Unlink" << QStringList{"unlink"};
        QTest::newRow("cancel") << "Cancel" << QStringList{};
    }

    // Runs up to the open question in the same way for both rows, then gives the row's answer.
    // Only "Unlink" may lead to a call.
    void unlinkAsksFirst()
    {
        QFETCH(QString, answer);
        QFETCH(QStringList, calls);
        AppState state;
        RecordingActions recorder(state);
        state.setLinked(true);
        state.setClipCount(12345);
        QWidget window;
        // Owned by the window through its parent. The window is declared after the state and the
        // recorder, so the section is destroyed before both.
        auto* section = new LinkSection(state, &window);
        window.show();
        QVERIFY(!section->confirmUnlink());
        section->unlinkButton()->click();
        QVERIFY(section->confirmUnlink());
        QMessageBox* box = section->alert();
        QVERIFY(box);
        // The box blocks its window, yet the click that opened it has already returned, so the
        // test can inspect it and press its buttons.
        QCOMPARE(box->windowModality(), Qt::WindowModal);
        QCOMPARE(box->text(), QStringLiteral("Unlink this computer?"));
        // 12345 clips have to read "12,345". The whole text is printed if the check fails.
        QVERIFY2(box->informativeText().contains(QStringLiteral("(12,345 clips)")), qPrintable(box->informativeText()));
        QVERIFY(box->informativeText().contains(QStringLiteral("Your ") + Edition::phone() + " and the cloud"));
        QAbstractButton* yes = buttonOf(box, QStringLiteral("Unlink"));
        QVERIFY(yes);
        // The roles tell the platform which button destroys something and which one backs out.
        QCOMPARE(box->buttonRole(yes), QMessageBox::DestructiveRole);
        QCOMPARE(box->buttonRole(buttonOf(box, QStringLiteral("Cancel"))), QMessageBox::RejectRole);
        // Opening the question must not ask for anything yet; the call may come only after the
        // answer.
        QVERIFY(recorder.calls().isEmpty());

        buttonOf(box, answer)->click();
        settle();
        QCOMPARE(recorder.names(), calls);
        QVERIFY(!section->confirmUnlink());
        // The flag is cleared by now, but the box itself may go away in a later turn of the event
        // loop, so this one polls.
        QTRY_VERIFY(!section->alert());
    }
};

QTEST_MAIN(TestLinkSection)
#include "TestLinkSection.moc"
