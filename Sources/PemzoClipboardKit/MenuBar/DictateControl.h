#pragma once

#include "PemzoClipboardKit/Keyboard/DictationAction.h"
#include "PemzoSyncCore/AI/DictationMode.h"

#include <QWidget>

#include <optional>

class QAbstractButton;
class QActionGroup;
class QGraphicsDropShadowEffect;
class QMenu;

namespace pemzo {

class AppState;
class ChipMenuStyle;

// The capsule at the top of the menu-bar window's dictation section: the
// button that starts dictation (or finishes it while it runs), and the chip
// of the selected mode with its menu. It follows the state and acts only
// through the state's actions.
class DictateControl final : public QWidget {
    Q_OBJECT
    Q_PROPERTY(qreal recording READ recording WRITE setRecording)
public:
    static constexpr int controlHeight = 36;
    static inline const QString dictateTitle = QStringLiteral("Dictate");
    static inline const QString finishTitle = QStringLiteral("Finish Dictation");
    static inline const QString finishHelp = QStringLiteral("Finish and insert");
    static inline const QString plainName = QStringLiteral("Plain");
    static inline const QString plainSymbol = QStringLiteral("text.alignleft");
    static inline const QString stylesTitle = QStringLiteral("Styles…");

    explicit DictateControl(AppState& state, QWidget* parent = nullptr);
    ~DictateControl() override;

    // The first mode with that id; none when no mode has it.
    static std::optional<DictationMode> selectedMode(const QList<DictationMode>& modes, const QString& id);
    // "hold " and the hold key's label, else the toggle key's label, else none.
    static std::optional<QString> dictationKey(const DictationBindings& bindings);

    bool isDictating() const { return m_dictating; }
    QAbstractButton* dictateButton() const;
    // The key hint the button shows: none while dictating.
    std::optional<QString> keyHint() const;

    ChipMenuStyle* modeChip() const;
    QString modeSymbol() const { return m_modeSymbol; }
    QString modeName() const { return m_modeName; }
    // The modes, each checkable with its id as data, then "Styles…".
    QMenu* modeMenu() const { return m_menu; }

    // 0 idle … 1 recording: how far the look has gone from one to the other.
    qreal recording() const { return m_recording; }
    void setRecording(qreal recording);

    // The look as drawn at the current blend.
    QColor fillColor() const;
    QColor ringColor() const;
    QColor separatorColor() const;
    QColor foreground() const;
    QColor chipForeground() const;
    QColor shadowColor() const;
    qreal shadowRadius() const;
    qreal shadowOffset() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void scheduleSync();
    void sync();
    void rebuildMenu();
    void checkSelectedMode();

    AppState& m_state;
    bool m_dictating = false;
    bool m_syncQueued = false;
    qreal m_recording = 0;
    QString m_modeSymbol;
    QString m_modeName;
    std::optional<QList<DictationMode>> m_menuModes; // what the menu was built from
    QAbstractButton* m_button = nullptr;
    ChipMenuStyle* m_chip = nullptr;
    QMenu* m_menu = nullptr;
    QActionGroup* m_modeGroup = nullptr;
    QGraphicsDropShadowEffect* m_shadow = nullptr;
};

} // namespace pemzo
