#pragma once

#include "PemzoClipboardKit/Design/DivuBinding.h"
#include "PemzoClipboardKit/Design/DivuSettingsCard.h"
#include "PemzoClipboardKit/Keyboard/Shortcut.h"
#include "PemzoSyncCore/AI/AIProfile.h"

#include <functional>
#include <optional>

namespace pemzo {

class DivuButton;
class DivuSymbolView;
class DivuText;
class ShortcutRecorder;

// One of the phone's styles that is not yet a style here: its symbol, name
// and instruction, "Add", and its rewrite shortcut, with the clash under the
// name when another owner has the same keys. The row only calls what it is
// given; the page makes a new one when the style or its clash changes.
class PhoneStyleRow final : public DivuCardRow {
    Q_OBJECT
public:
    static inline const QString addText = QStringLiteral("Add");
    static inline const QString addHelp = QStringLiteral("Add it to your styles, to dictate in it too");
    static constexpr int fieldWidth = 110;
    static constexpr int clashInset = 54;

    struct Fields {
        AIProfile style;
        DivuBinding<std::optional<Shortcut>> rewrite;
        std::optional<QString> clash;
        std::function<void()> add;
    };

    explicit PhoneStyleRow(Fields fields, QWidget* parent = nullptr);
    ~PhoneStyleRow() override;

    const Fields& fields() const { return m_fields; }
    // Re-reads the shortcut binding.
    void sync();

    DivuSymbolView* symbolView() const { return m_symbol; }
    DivuText* nameText() const { return m_name; }
    DivuText* instructionText() const { return m_instruction; }
    DivuButton* addButton() const { return m_add; }
    ShortcutRecorder* rewriteField() const { return m_rewrite; }
    // Null without a clash.
    DivuText* clashText() const { return m_clash; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeClash();

    Fields m_fields;
    DivuSymbolView* m_symbol = nullptr;
    DivuText* m_name = nullptr;
    DivuText* m_instruction = nullptr;
    DivuButton* m_add = nullptr;
    ShortcutRecorder* m_rewrite = nullptr;
    DivuText* m_clash = nullptr;
};

} // namespace pemzo
