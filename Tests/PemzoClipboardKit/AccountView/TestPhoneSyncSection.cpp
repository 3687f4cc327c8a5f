/*
 * Checks which rows the phone section shows for a given account state, and where its buttons lead.
 * The account model decides between signing in, a differing key, syncing and pairing; the app
 * state supplies the status line, the pause flag and the open settings page. Buttons that lead
 * onward change the settings page directly, while the sharing switch and the sync button go out as
 * actions, which a recorder collects without carrying them out. The tests therefore change the
 * state by hand to see the section follow.
 */
#include "PemzoClipboardKit/AccountView/PhoneSyncSection.h"

#include "AccountFixture.h"
#include "PemzoClipboardKit/AccountView/KeyDiffersRow.h"
#include "PemzoClipboardKit/Controller/AppState.h"
#include "PemzoClipboardKit/Design/DivuButton.h"
#include "PemzoClipboardKit/Design/DivuSettingsRow.h"
#include "PemzoClipboardKit/Design/DivuStatusDot.h"
#include "PemzoClipboardKit/Design/DivuSwitch.h"
#include "PemzoClipboardKit/Design/DivuText.h"
#include "PemzoClipboardKit/HistoryWindow/HistoryViewRules.h"
#include "PemzoClipboardKit/RecordingActions.h"

#include <QTest>

using namespace pemzo;
using namespace pemzo::test;

namespace {

void settle() { QCoreApplication::processEvents(); }

// The row group expected on screen. It goes through the data table as an int and is compared as
// one.
enum class Shown { signIn, keyDiffers, sync, pair };

} // namespace

class TestPhoneSyncSection : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Shows the order of precedence: signed out beats the other flags, then a differing key beats
    // being paired, and only then does paired choose between syncing and pairing.
    void rowsByState_data()
    {
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<bool>("paired");
        QTest::addColumn<bool>("differs");
        QTest::addColumn<int>("shown");
        QTest::newRow("signed out") << false << false << false << int(Shown::signIn);
        // Flags may be left over from an earlier account. With paired and differs both set but
        // nobody signed in, the sign-in row alone must show.
        QTest::newRow("signed out, a stale flag") << false << true << true << int(Shown::signIn);
        QTest::newRow("the key differs") << true << true << true << int(Shown::keyDiffers);
        QTest::newRow("paired") << true << true << false << int(Shown::sync);
        QTest::newRow("not paired") << true << false << false << int(Shown::pair);
    }

    void rowsByState()
    {
        QFETCH(bool, signedIn);
        QFETCH(bool, paired);
        QFETCH(bool, differs);
        QFETCH(int, shown);
        RecordedAccount account;
        AppState state;
        RecordingActions recorder(state);
        account.model.setSignedIn(signedIn);
        account.model.setPaired(paired);
        account.model.setKeyDiffers(differs);
        // Starts on another page, so that a click leading to the Account page makes a visible
        // difference.
        state.setSettingsPage(SettingsPage::clipboard);
        PhoneSyncSection section(account.model, state);
        section.resize(600, 400);
        section.show();
        settle();
        QCOMPARE(section.titleText()->text(), QStringLiteral("Your phone"));
        QCOMPARE(section.signInRow()->isVisible(), shown == int(Shown::signIn));
        QCOMPARE(section.keyDiffersRow()->isVisible(), shown == int(Shown::keyDiffers));
        QCOMPARE(section.syncRow()->isVisible(), shown == int(Shown::sync));
        // The sync and sharing rows share one condition, so they appear and go together.
        QCOMPARE(section.sharingRow()->isVisible(), shown == int(Shown::sync));
        QCOMPARE(section.pairRow()->isVisible(), shown == int(Shown::pair));

        // Each way onward leads to the Account page.
        DivuButton* onward = shown == int(Shown::signIn)       ? section.signInButton()
                             : shown == int(Shown::keyDiffers) ? section.keyDiffersRow()->pairAgainButton()
                             : shown == int(Shown::pair)       ? section.pairButton()
                                                               : nullptr;
        // Null in the paired state, which has nowhere further to lead; the page check is left out
        // there.
        if (onward) {
            QCOMPARE(state.settingsPage(), SettingsPage::clipboard);
            onward->click();
            QCOMPARE(state.settingsPage(), SettingsPage::account);
        }
        // Moving to the Account page is a change of state and not an action, so the recorder must
        // have seen nothing in any of the rows.
        QVERIFY(acted(recorder).isEmpty());
    }

    void theSyncRows_data()
    {
        QTest::addColumn<StatusLine::Tone>("tone");
        QTest::newRow("good") << StatusLine::Tone::good;
        QTest::newRow("busy") << StatusLine::Tone::busy;
        QTest::newRow("bad") << StatusLine::Tone::bad;
        QTest::newRow("idle") << StatusLine::Tone::idle;
    }

    void theSyncRows()
    {
        QFETCH(StatusLine::Tone, tone);
        RecordedAccount account;
        AppState state;
        RecordingActions recorder(state);
        account.signIn(true);
        state.setStatus({QStringLiteral("Connected"), tone});
        PhoneSyncSection section(account.model, state);
        section.show();
        settle();
        QCOMPARE(section.statusText(), QStringLiteral("Connected"));
        // The expected colour comes from the shared rule for tones and isn't written out here, so
        // a new palette doesn't break the test.
        QCOMPARE(section.dot()->color(), HistoryViewRules::toneColour(tone));
        QCOMPARE(section.dot()->dotSize(), 6.0);
        // The switch shows the opposite of paused. It is on while paused is false, so clicking it
        // must ask for setPaused with true.
        QVERIFY(section.sharing()->isOn());
        section.sharing()->click();
        section.syncNowButton()->click();
        QCOMPARE(recorder.take(), (QList<RecordedCall>{{"setPaused", {true}}, {"syncNow", {}}}));
        // The state follows: paused reads as not sharing.
        state.setPaused(true);
        state.setStatus({QStringLiteral("Syncing paused"), StatusLine::Tone::idle});
        settle();
        // Only now may the switch read off: the click above was merely recorded, and this value
        // comes from the state set by hand.
        QVERIFY(!section.sharing()->isOn());
        QCOMPARE(section.statusText(), QStringLiteral("Syncing paused"));
    }

private:
    static QStringList acted(const RecordingActions& recorder) { return recorder.names(); }
};

QTEST_MAIN(TestPhoneSyncSection)
#include "TestPhoneSyncSection.moc"
