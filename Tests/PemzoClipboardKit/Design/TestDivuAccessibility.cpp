// Every piece of the design system tells assistive technologies what it is
// and what it is called; decoration stays out of their way.

#include "PemzoClipboardKit/DivuTestHelpers.h"

#include "PemzoClipboardKit/Design/DivuBackground.h"
#include "PemzoClipboardKit/Design/DivuButton.h"
#include "PemzoClipboardKit/Design/DivuCheckBox.h"
#include "PemzoClipboardKit/Design/DivuChip.h"
#include "PemzoClipboardKit/Design/DivuField.h"
#include "PemzoClipboardKit/Design/DivuHairline.h"
#include "PemzoClipboardKit/Design/DivuIconTile.h"
#include "PemzoClipboardKit/Design/DivuInfoButton.h"
#include "PemzoClipboardKit/Design/DivuKeyCap.h"
#include "PemzoClipboardKit/Design/DivuMenuHeader.h"
#include "PemzoClipboardKit/Design/DivuMenuPicker.h"
#include "PemzoClipboardKit/Design/DivuProgressBar.h"
#include "PemzoClipboardKit/Design/DivuRowIconButton.h"
#include "PemzoClipboardKit/Design/DivuSectionLabel.h"
#include "PemzoClipboardKit/Design/DivuSegmented.h"
#include "PemzoClipboardKit/Design/DivuSettingsSection.h"
#include "PemzoClipboardKit/Design/DivuShortcutField.h"
#include "PemzoClipboardKit/Design/DivuStatusDot.h"
#include "PemzoClipboardKit/Design/DivuSlider.h"
#include "PemzoClipboardKit/Design/DivuStepper.h"
#include "PemzoClipboardKit/Design/DivuSwitch.h"
#include "PemzoClipboardKit/Design/DivuVoiceModelRow.h"

#include <QAccessible>
#include <QTest>

#include <functional>

using namespace pemzo;

using Maker = std::function<QWidget*()>;
// Rows carry a function that makes the widget, not the widget itself, so each one is built only
// when its row runs and is owned by that run. The declaration lets the function type be a data
// column.
Q_DECLARE_METATYPE(Maker)

class TestDivuAccessibility : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // One row for each piece: how to make it, and the role, name and hidden state that a reader
    // should get from it. The name is mostly the label given to the constructor, not the current
    // value.
    void rolesAndNames_data()
    {
        QTest::addColumn<Maker>("make");
        QTest::addColumn<QAccessible::Role>("role");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("hidden");
        const QList<DivuOption> options{{1, QStringLiteral("Day")}, {2, QStringLiteral("Week")}};
        // The typed parameters matter: a lambda passed here becomes a Maker, while one streamed
        // straight into the row would keep its own type and not match the column. Rows are visible
        // to readers unless they say otherwise.
        auto row = [](const char* n, Maker m, QAccessible::Role role, const QString& name, bool hidden = false) {
            QTest::newRow(n) << m << role << name << hidden;
        };
        row("button", [] { return DivuButton::primary(QStringLiteral("Download…")); }, QAccessible::Button, QStringLiteral("Download…"));
        row("row icon button", [] { return new DivuRowIconButton(QStringLiteral("trash"), QStringLiteral("Delete"), true, {}); }, QAccessible::Button, QStringLiteral("Delete"));
        row("shortcut field", [] { return new DivuShortcutField(QStringLiteral("Ctrl V")); }, QAccessible::Button, QStringLiteral("Ctrl V"));
        row("key cap", [] { return new DivuKeyCap(QStringLiteral("Ctrl")); }, QAccessible::StaticText, QStringLiteral("Ctrl"));
        row("section label", [] { return new DivuSectionLabel(QStringLiteral("Recent")); }, QAccessible::StaticText, QStringLiteral("Recent"));
        row("switch", [] { return new DivuSwitch(QStringLiteral("Sounds"), DivuBinding<bool>::local(true)); }, QAccessible::CheckBox, QStringLiteral("Sounds"));
        row("chip", [] { return new DivuChip(QStringLiteral("Text"), DivuBinding<bool>::local(true)); }, QAccessible::CheckBox, QStringLiteral("Text"));
        row("check box", [] { return new DivuCheckBox(QStringLiteral("Clipboard"), DivuBinding<bool>::local(false)); }, QAccessible::CheckBox, QStringLiteral("Clipboard"));
        // The options are captured by copy because the maker runs after this function has
        // returned. The name stays "Range" although the option "Day", with the value 1, is
        // selected.
        row("segmented", [options] { return new DivuSegmented(QStringLiteral("Range"), options, DivuBinding<QVariant>::local(1)); }, QAccessible::Grouping, QStringLiteral("Range"));
        row("menu picker", [options] { return new DivuMenuPicker(QStringLiteral("Keep"), options, DivuBinding<QVariant>::local(1)); }, QAccessible::ComboBox, QStringLiteral("Keep"));
        // The explanation isn't used as the name; the button is announced by what it offers.
        row("info button", [] { return new DivuInfoButton(QStringLiteral("Explains."), QString()); }, QAccessible::Button, QStringLiteral("More information"));
        // Two texts go in, the label and the formatted value, and only the label is the name.
        row("stepper", [] { return new DivuStepper(QStringLiteral("Speed"), QStringLiteral("40"), DivuBinding<qint64>::local(40), 10, 150, 5); }, QAccessible::SpinBox, QStringLiteral("Speed"));
        row("slider", [] { return new DivuSlider(QStringLiteral("Volume"), 0.05, 1, DivuBinding<double>::local(0.6)); }, QAccessible::Slider, QStringLiteral("Volume"));
        row("progress bar", [] { return new DivuProgressBar(0.5, 5, QStringLiteral("Backup")); }, QAccessible::ProgressBar, QStringLiteral("Backup"));
        // The field takes no label when it is made, so whoever uses it has to set the accessible
        // name, as is done here.
        row("field", [] { auto* f = new DivuField; f->setAccessibleName(QStringLiteral("Key")); return f; }, QAccessible::EditableText, QStringLiteral("Key"));
        row("section", [] { return new DivuSettingsSection(QStringLiteral("History"), std::nullopt, std::nullopt, DivuPalette::muted()); }, QAccessible::Grouping, QStringLiteral("History"));
        // The group is named after its status text, so a reader hears the state on entering it.
        row("menu header", [] { return new DivuMenuHeader({QStringLiteral("Connected"), DivuTone::good, true, false, std::nullopt}); }, QAccessible::Grouping, QStringLiteral("Connected"));
        row("voice-model row", [] { DivuVoiceModelState s; s.model = QStringLiteral("Voice model"); return new DivuVoiceModelRow(s); }, QAccessible::Grouping, QStringLiteral("Voice model"));
        // Decoration still answers with a role, but has no name and reports itself invisible,
        // which is what the last argument expects.
        row("icon tile is hidden", [] { return new DivuIconTile(QStringLiteral("link"), true, 30); }, QAccessible::Graphic, QString(), true);
        row("status dot is hidden", [] { return new DivuStatusDot(DivuPalette::good(), 7); }, QAccessible::Graphic, QString(), true);
        row("hairline is hidden", [] { return new DivuHairline(false); }, QAccessible::Separator, QString(), true);
    }

    // Builds the row's widget, shows it without putting it on the screen, and compares what its
    // accessible interface answers.
    void rolesAndNames()
    {
        QFETCH(Maker, make);
        QFETCH(QAccessible::Role, role);
        QFETCH(QString, name);
        QFETCH(bool, hidden);
        // The maker hands over a widget without a parent, so it has to be owned here.
        std::unique_ptr<QWidget> widget(make());
        // Readers see only what is on screen; decoration stays hidden even then.
        widget->setAttribute(Qt::WA_DontShowOnScreen);
        // A widget that isn't shown reports itself invisible, which would make every row look
        // hidden. The attribute set above lets it count as visible without a window appearing.
        widget->show();
        // Qt keeps the interface in its own cache and drops it with the widget, so it must not be
        // deleted here.
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(widget.get());
        QVERIFY(a);
        QCOMPARE(a->role(), role);
        QCOMPARE(a->text(QAccessible::Name), name);
        // The state is a bit-field, which can't be bound to a plain reference; the cast also gives
        // both sides of the comparison the same type.
        QCOMPARE(bool(a->state().invisible), hidden);
    }

    void pressActionRunsTheClick_data()
    {
        QTest::addColumn<bool>("enabled");
        QTest::newRow("enabled") << true;
        QTest::newRow("disabled does nothing") << false;
    }

    // Triggers the switch the way assistive technology does, through the action interface and
    // without any mouse or key event, and watches the bound value.
    void pressActionRunsTheClick()
    {
        QFETCH(bool, enabled);
        bool on = false;
        // The binding reads and writes the local variable by reference, so the variable is
        // declared first and outlives the switch.
        DivuSwitch toggle(QStringLiteral("Sounds"), {[&] { return on; }, [&](bool v) { on = v; }});
        toggle.setEnabled(enabled);
        QAccessibleActionInterface* actions = QAccessible::queryAccessibleInterface(&toggle)->actionInterface();
        QVERIFY(actions);
        // A switch is exposed as a check box, so its action is toggle and not press.
        QVERIFY(actions->actionNames().contains(QAccessibleActionInterface::toggleAction()));
        actions->doAction(QAccessibleActionInterface::toggleAction());
        // The value starts as false, so one comparison covers both rows: an enabled switch must
        // have turned it on, a disabled one must have left it alone.
        QCOMPARE(on, enabled);
    }
};

// Widgets need a full QApplication, which this macro creates before the tests run.
QTEST_MAIN(TestDivuAccessibility)
#include "TestDivuAccessibility.moc"
