/*
 * Checks that a ModeShortcut decodes from JSON when it has both a readable hotkey and a boolean
 * hold, and that what toJson() writes reads back equal.
 */
#include "PemzoClipboardKit/Dictation/ModeShortcut.h"

#include <QJsonDocument>
#include <QTest>

using namespace pemzo;

namespace {

QJsonValue json(const char* text)
{
    // object() gives an empty object when the text doesn't parse, so a typo in a row's JSON would
    // look like missing members.
    return QJsonDocument::fromJson(text).object();
}

} // namespace

class TestModeShortcut : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void decode_data()
    {
        QTest::addColumn<QJsonValue>("input");
        QTest::addColumn<bool>("decodes");
        QTest::newRow("hotkey and hold") << json(R"({"hotkey":{"first":{"modifiers":["rightOption"]}},"hold":true})")
                                         << true;
        QTest::newRow("no hold") << json(R"({"hotkey":{"first":{"modifiers":["rightOption"]}}})") << false;
        QTest::newRow("no hotkey") << json(R"({"hold":true})") << false;
        QTest::newRow("hold as a string")
            << json(R"({"hotkey":{"first":{"modifiers":["rightOption"]}},"hold":"true"})") << false;
        QTest::newRow("a hotkey that does not decode")
            << json(R"({"hotkey":{"first":{"modifiers":["hyper"]}},"hold":true})") << false;
    }

    void decode()
    {
        QFETCH(QJsonValue, input);
        QFETCH(bool, decodes);
        const auto shortcut = ModeShortcut::fromJson(input);
        // Comes before the dereference below: QCOMPARE leaves the function on a mismatch, so an
        // empty optional is not read.
        QCOMPARE(shortcut.has_value(), decodes);
        if (decodes)
            QCOMPARE(*shortcut, (ModeShortcut{Hotkey::modifier(ModifierKey::rightOption), true}));
    }

    void readsBack()
    {
        Hotkey twoStep = Hotkey::combo(49, {ModifierKey::leftControl});
        // A second chord after the first, so the round trip covers the then part too, once with
        // hold off and once with it on.
        twoStep.then = KeyChord{{ModifierKey::leftShift}, quint16(14)};
        for (const ModeShortcut& shortcut : {ModeShortcut{twoStep, false}, ModeShortcut{twoStep, true}})
            QCOMPARE(ModeShortcut::fromJson(shortcut.toJson()), std::optional(shortcut));
    }
};

QTEST_GUILESS_MAIN(TestModeShortcut)
#include "TestModeShortcut.moc"
