#pragma once

#include "PemzoClipboardKit/HistoryWindow/HistoryViewData.h"
#include "PemzoClipboardKit/MenuBar/MenuBarRow.h"
#include "PemzoSyncCore/Clips/HistoryItem.h"

#include <QPainterPath>
#include <QPoint>
#include <QRect>
#include <QWidget>

#include <functional>
#include <optional>

class QVBoxLayout;

namespace pemzo {

class AppState;
class Clock;
class DictateControl;
class HistoryModel;

// Where the menu-bar window goes: pure arithmetic over the tray icon's and
// the screens' rectangles (y grows downwards).
struct MenuBarPlacement {
    static constexpr int width = 340;
    static constexpr int margin = 6;
    static constexpr int fallbackMargin = 12;
    static constexpr int minimumHeight = 100;
    static constexpr int fallbackHeight = 520;

    // The fitting height, else the intrinsic one when that is above the minimum, else the fallback.
    static int height(int fitting, int intrinsic);

    // button: the tray icon's rectangle when the tray reports one; buttonScreen:
    // the visible frame of its screen; mainScreen: the primary screen's visible
    // frame. Without a button the window sits at the top right of the main
    // screen; without any screen it keeps current.
    static QPoint origin(const std::optional<QRect>& button, const std::optional<QRect>& buttonScreen,
                         const std::optional<QRect>& mainScreen, int height, QPoint current);
};

// The small window under the tray icon: link status, the dictation control,
// the six most recent clips and dictations, and the footer. It reads the UI
// state and the clip lists and acts only through their closures.
class MenuBarPanel final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY(MenuBarPanel)
public:
    // What the window shows of the history and what it calls.
    struct Content {
        std::function<QList<HistoryItem>()> items = [] { return QList<HistoryItem>(); };
        std::function<QList<HistoryItem>()> dictations = [] { return QList<HistoryItem>(); };
        std::function<QString()> me = [] { return QString(); };
        std::function<QString()> phoneName = [] { return QString(); };
        std::function<QString(const HistoryItem&)> source = [](const HistoryItem&) { return QString(); };
        // The clip's row icon, as the history window's rows draw it.
        std::function<RowIconData(const HistoryItem&)> icon = [](const HistoryItem&) { return RowIconData(); };
        std::function<void(const HistoryItem&)> choose = [](const HistoryItem&) {};
        std::function<void(const HistoryItem&)> send = [](const HistoryItem&) {};
        std::function<qint64()> nowMillis;
    };

    // The content over a history model: its clips, texts and row icons, and
    // its choose and send actions; empty once the model is gone.
    static Content contentOf(HistoryModel& model, Clock& clock);

    static constexpr int recentCount = 6;
    static inline const QString notLinkedTitle = QStringLiteral("Not linked");
    static inline const QString pausedSubtitle = QStringLiteral("Copies stay on this computer until you resume");
    static inline const QString emptyTitle = QStringLiteral("Nothing copied yet");
    static inline const QString blankTitle = QStringLiteral("(blank)");
    // Shown when the desktop has no tray to hold the icon.
    static inline const QString hiddenIconTitle = QStringLiteral("Your desktop has no tray for Pemzo's icon");
    static inline const QString hiddenIconHint = QStringLiteral(
        "Add a system tray to your panel (on GNOME, an AppIndicator extension) to see it. You can always open Pemzo "
        "again from your applications menu too.");

    MenuBarPanel(AppState& state, Content content, QWidget* parent = nullptr);
    ~MenuBarPanel() override;

    // The six newest of the clips and dictations (both newest first), merged by time.
    static QList<HistoryItem> recent(const QList<HistoryItem>& items, const QList<HistoryItem>& dictations);
    // The line under the link status.
    QString subtitle() const;

    // Sizes and places the window under the tray icon (or at the fallback place) and takes the keyboard.
    void show(const std::optional<QRect>& below);
    // Orders the window out, then onClose.
    void hidePanel();
    // Redraws the content from the models.
    void rebuild();
    // Asks for the rows' icons again, as when a thumbnail has loaded.
    void refreshIcons();

    const QList<MenuBarRow*>& rows() const { return m_rows; }
    std::optional<QString> hovered() const { return m_hovered; }

    std::function<void()> onClose = [] {};

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // The rounded frame the window draws, and is cut to without a compositor.
    QPainterPath outline() const;
    void buildHeader(QVBoxLayout* layout);
    void buildRecent(QVBoxLayout* layout);
    void buildFooter(QVBoxLayout* layout);

    AppState& m_state;
    Content m_content;
    QWidget* m_body = nullptr;
    // Kept across redraws: it follows the state itself, and its open menu must not vanish.
    DictateControl* m_dictate = nullptr;
    QList<MenuBarRow*> m_rows;
    std::optional<QString> m_hovered;
};

} // namespace pemzo
