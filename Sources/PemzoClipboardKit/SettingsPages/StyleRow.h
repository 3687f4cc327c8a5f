#pragma once

#include "PemzoClipboardKit/Design/DivuBinding.h"
#include "PemzoClipboardKit/Design/DivuControl.h"
#include "PemzoClipboardKit/Keyboard/Hotkey.h"
#include "PemzoClipboardKit/Keyboard/Shortcut.h"
#include "PemzoSyncCore/AI/DictationMode.h"

#include <QString>

#include <functional>
#include <optional>

class QMenu;

namespace pemzo {

class DivuIconTile;
class DivuRowIconButton;
class DivuText;
class HotkeyRecorder;
class ShortcutRecorder;

// One style in the list of styles: its icon, name and summary, its dictate
// and rewrite shortcuts, and, under the pointer, its edit and remove
// buttons. A click on the row edits the style, or makes it the one in use
// when it can't be edited. The row only calls what it is given; whether the
// pointer is over it is its one state of its own. The page makes a new row
// when a style's fields change, and has rows re-read their bindings.
class StyleRow final : public DivuControl {
    Q_OBJECT
public:
    static inline const QString inUseTag = QStringLiteral("in use");
    static inline const QString noRewriteMark = QStringLiteral("\u2013");
    static constexpr int fieldWidth = 110;

    // What the page gives a row.
    struct Fields {
        DictationMode mode;
        bool inUse = false;
        QString summary;
        DivuBinding<std::optional<Hotkey>> dictate;
        // Absent for a style that can't rewrite.
        std::optional<DivuBinding<std::optional<Shortcut>>> rewrite;
        // Why there is no rewrite shortcut, shown as help in its place.
        QString noRewrite;
        // Shown in place of the summary, such as keys another style also uses.
        std::optional<QString> clash;
        std::function<void()> use;
        // Empty when the style can't be edited, or removed.
        std::function<void()> edit;
        std::function<void()> remove;
    };

    explicit StyleRow(Fields fields, QWidget* parent = nullptr);
    ~StyleRow() override;

    const Fields& fields() const { return m_fields; }
    // Re-reads the shortcut bindings.
    void sync();

    // The row's menu, made afresh; the caller owns it.
    QMenu* makeContextMenu(QWidget* parent = nullptr);

    DivuIconTile* tile() const { return m_tile; }
    DivuText* nameText() const { return m_name; }
    DivuText* tagText() const { return m_tag; }
    // The clash when there is one, else the summary.
    DivuText* detailText() const { return m_detail; }
    // Present only when the row has edit, or remove.
    DivuRowIconButton* editButton() const { return m_editButton; }
    DivuRowIconButton* removeButton() const { return m_removeButton; }
    HotkeyRecorder* dictateField() const { return m_dictate; }
    // One of the two: the recorder when the style can rewrite, else the dash.
    ShortcutRecorder* rewriteField() const { return m_rewrite; }
    DivuText* rewriteDash() const { return m_dash; }

    QString accessibleLabel() const;
    QString dictateTitle() const;
    QColor backgroundColor() const;

    QAccessible::Role accessibleRole() const override { return QAccessible::Button; }
    void addAccessibleState(QAccessible::State& state) const override;
    QStringList accessibleNamedActions() const override { return {dictateTitle()}; }
    void runAccessibleNamedAction(const QString& name) override;

protected:
    void activate() override;
    bool hitArea(const QPointF& point) const override;
    void paintEvent(QPaintEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void showHoverButtons(bool hovered);
    bool isProfile() const { return m_fields.mode.kind == DictationMode::Kind::profile; }

    Fields m_fields;
    DivuIconTile* m_tile = nullptr;
    DivuText* m_name = nullptr;
    DivuText* m_tag = nullptr;
    DivuText* m_detail = nullptr;
    DivuRowIconButton* m_editButton = nullptr;
    DivuRowIconButton* m_removeButton = nullptr;
    HotkeyRecorder* m_dictate = nullptr;
    ShortcutRecorder* m_rewrite = nullptr;
    DivuText* m_dash = nullptr;
};

} // namespace pemzo
