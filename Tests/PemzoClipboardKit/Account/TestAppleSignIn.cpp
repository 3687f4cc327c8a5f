/*
 * Drives AppleSignIn with an in-memory authorizer in the part of Apple's sheet, and once with the
 * Linux one, which has no sheet to show. The in-memory cases start a sign-in first, then have the
 * authorizer complete or fail it, and run the returned task last to read its result or its
 * CloudError. That order matters, because an answer belongs to the request already waiting.
 * Between those steps the cases look at the recorded request, the anchor window, or what happens
 * when the AppleSignIn is destroyed.
 */
#include "PemzoClipboardKit/Account/AppleSignIn.h"

#include "PemzoPlatform/SignIn/LinuxAppleAuthorizer.h"
#include "PemzoPlatform/SignIn/MemoryAppleAuthorizer.h"
#include "PemzoSyncCore/Cloud/CloudError.h"
#include "PemzoSyncCore/Cloud/PKCE.h"
#include "Support/RunTask.h"

#include <QApplication>
#include <QTest>
#include <QWidget>
#include <QWindow>

using namespace pemzo;
using test::runTask;
using Credential = AppleAuthorizer::Credential;
using Failure = AppleAuthorizer::Failure;

namespace {

// The answer the sheet gives: a credential, or else the failure.
struct Answer {
    std::optional<Credential> credential;
    Failure failure;
};

// "token / code", "token / no code", or the error's case and sentence.
QString outcomeOf(AppleSignIn& apple, MemoryAppleAuthorizer& sheet, const Answer& answer)
{
    // QCoro tasks start at once, so signIn has already asked the sheet when this call returns and
    // the answer below finds a waiting request.
    QCoro::Task<AppleSignIn::Result> task = apple.signIn(nullptr);
    if (answer.credential)
        sheet.complete(*answer.credential);
    else
        sheet.fail(answer.failure);
    try {
        const AppleSignIn::Result result = runTask(std::move(task));
        // The result has to carry the nonce the object itself reports; a difference becomes a text
        // that matches no row.
        if (result.nonce != apple.nonce())
            return QStringLiteral("another nonce");
        return result.idToken + QStringLiteral(" / ") + result.authorizationCode.value_or(QStringLiteral("no code"));
    } catch (const CloudError& error) {
        return QString::fromLatin1(error.what()) + u' ' + error.description();
    }
}

} // namespace

// The macro specialises a global template, so it stands outside the unnamed namespace; the Answer
// column and its QFETCH use the type.
Q_DECLARE_METATYPE(Answer)

class TestAppleSignIn : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void theNonceIsHashedForAppleAndNewEachTime()
    {
        MemoryAppleAuthorizer sheet;
        AppleSignIn apple(sheet);
        QStringList raw;
        for (int attempt = 0; attempt < 2; ++attempt) {
            QCoro::Task<AppleSignIn::Result> task = apple.signIn(nullptr);
            sheet.complete(Credential{true, QByteArray("apple-token"), std::nullopt});
            const AppleSignIn::Result result = runTask(std::move(task));
            QCOMPARE(result.nonce.size(), 43);
            // The last request belongs to this pass; the first would compare the second nonce with
            // the old hash.
            const AppleAuthorizer::Request request = sheet.requests().last();
            QCOMPARE(request.scopes, QStringList{"email"});
            QCOMPARE(request.nonce, PKCE::sha256Hex(result.nonce));
            // SHA-256 gives 32 bytes, which are 64 hex digits.
            QCOMPARE(request.nonce.size(), 64);
            raw.append(result.nonce);
        }
        QVERIFY(raw[0] != raw[1]);
    }

    void answers_data()
    {
        QTest::addColumn<Answer>("answer");
        QTest::addColumn<QString>("outcome");
        const QString bad = QStringLiteral("badResponse Pemzo's server sent something unexpected.");
        QTest::newRow("a token and a code")
            << Answer{Credential{true, QByteArray("tok"), QByteArray("c0de")}, {}} << "tok / c0de";
        QTest::newRow("no authorization code still signs in")
            << Answer{Credential{true, QByteArray("tok"), std::nullopt}, {}} << "tok / no code";
        // The byte 0xFF occurs nowhere in UTF-8. The code is optional, so an unreadable one is
        // dropped and the token still signs in.
        QTest::newRow("a code that is not UTF-8 counts as none")
            << Answer{Credential{true, QByteArray("tok"), QByteArray("\xff\xfe")}, {}} << "tok / no code";
        QTest::newRow("no identity token") << Answer{Credential{true, std::nullopt, QByteArray("c")}, {}} << bad;
        // 0xC3 opens a two-byte character, but 0x28 can't continue one. The token is required, so
        // this fails where a bad code would not.
        QTest::newRow("a token that is not UTF-8")
            << Answer{Credential{true, QByteArray("\xc3\x28"), std::nullopt}, {}} << bad;
        // A readable token isn't enough: the credential must also be marked as an Apple ID one.
        QTest::newRow("not an Apple ID credential") << Answer{Credential{false, QByteArray("tok"), std::nullopt}, {}}
                                                    << bad;
        QTest::newRow("the sheet cancelled (1001)")
            << Answer{std::nullopt, Failure{1001, "The user canceled."}} << "cancelled Sign-in was cancelled.";
        // Unlike 1001, this failure keeps the sheet's own text, added after the colon.
        QTest::newRow("another refusal")
            << Answer{std::nullopt, Failure{1004, "The operation couldn't be completed."}}
            << "notConfigured Sign in with Apple isn't available in this build: The operation couldn't be completed.";
    }

    void answers()
    {
        QFETCH(Answer, answer);
        QFETCH(QString, outcome);
        MemoryAppleAuthorizer sheet;
        AppleSignIn apple(sheet);
        QCOMPARE(outcomeOf(apple, sheet, answer), outcome);
        // The request is resolved once: a late answer changes nothing.
        sheet.fail(Failure{1001, QString()});
        sheet.complete(Credential{true, QByteArray("late"), std::nullopt});
        // Signing in again on the same object shows that the late answers weren't kept for the
        // next request, which would otherwise give "late / no code" or a cancellation.
        QCOMPARE(outcomeOf(apple, sheet, answer), outcome);
    }

    void thisSystemHasNoAppleSheet()
    {
        LinuxAppleAuthorizer sheet;
        AppleSignIn apple(sheet);
        try {
            // Nobody answers here: the authorizer refuses by itself, and its reason ends the same
            // sentence as in the 1004 row.
            runTask(apple.signIn(nullptr));
            QFAIL("signed in");
        } catch (const CloudError& error) {
            QCOMPARE(error.code, CloudError::notConfigured);
            QCOMPARE(error.description(),
                     QStringLiteral("Sign in with Apple isn't available in this build: this system has no Sign in with Apple"));
        }
    }

    void theSheetGoesOverAWindow()
    {
        MemoryAppleAuthorizer sheet;
        AppleSignIn apple(sheet);
        QWidget settings;
        // The widget was not shown, so it has no window handle yet. A non-null anchor means that
        // starting the sign-in had one created.
        QCoro::Task<AppleSignIn::Result> over = apple.signIn(&settings);
        QWindow* shownOver = sheet.anchor();
        QVERIFY(shownOver != nullptr);
        QCOMPARE(shownOver, settings.windowHandle());
        // Ends the first wait, so that the second sign-in starts with no request open.
        sheet.fail(Failure{1001, QString()});
        QVERIFY_THROWS_EXCEPTION(CloudError, runTask(std::move(over)));

        // No window and none active: a new, empty one rather than a failure.
        QCoro::Task<AppleSignIn::Result> none = apple.signIn(nullptr);
        QWindow* anchor = sheet.anchor();
        QVERIFY(anchor != nullptr);
        QVERIFY(anchor != settings.windowHandle());
        sheet.fail(Failure{1001, QString()});
        QVERIFY_THROWS_EXCEPTION(CloudError, runTask(std::move(none)));
    }

    void goingEndsTheWait()
    {
        MemoryAppleAuthorizer sheet;
        auto apple = std::make_unique<AppleSignIn>(sheet);
        QCoro::Task<AppleSignIn::Result> task = apple->signIn(nullptr);
        // The object goes while its request is open. The task must still finish, as cancelled, and
        // the credential that arrives next must neither revive it nor reach the destroyed object.
        apple.reset();
        sheet.complete(Credential{true, QByteArray("tok"), std::nullopt});
        try {
            runTask(std::move(task));
            QFAIL("signed in");
        } catch (const CloudError& error) {
            QCOMPARE(error.code, CloudError::cancelled);
        }
    }
};

// QWidget needs a QApplication, which this macro creates when QApplication is included.
QTEST_MAIN(TestAppleSignIn)
#include "TestAppleSignIn.moc"
