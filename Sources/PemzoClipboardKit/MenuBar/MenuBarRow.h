#pragma once

#include "PemzoClipboardKit/HistoryWindow/HistoryViewData.h"
#include "PemzoSyncCore/Clips/HistoryItem.h"

#include <QAbstractButton>

namespace pemzo {

// A recent clip of the menu-bar window: its row icon, title and source line,
// the send button while hovered, and its Ctrl+number.
class MenuBarRow final : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr int iconSize = 18;
    static constexpr int tooltipLength = 300;

    MenuBarRow(const HistoryItem& clip, const RowIconData& icon, int number, const QString& title,
               const QString& sourceLine, bool canSend, const QString& phoneName, QWidget* parent = nullptr);

    // The first 300 characters of a text clip; empty for an image or a file list.
    static QString tooltipFor(const HistoryItem& clip);

    const HistoryItem& clip() const { return m_clip; }
    const RowIconData& rowIcon() const { return m_icon; }
    void setRowIcon(const RowIconData& icon);
    // Present only for a clip that can be sent; shown while the row is hovered.
    QAbstractButton* sendButton() const { return m_send; }
    QSize sizeHint() const override;
    void setHovered(bool hovered);
    bool isHovered() const { return m_hovered; }

Q_SIGNALS:
    void entered(const QString& id);
    void left(const QString& id);
    void sendClicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QString shortcutHint() const;

    HistoryItem m_clip;
    RowIconData m_icon;
    int m_number;
    QString m_title;
    QString m_sourceLine;
    bool m_hovered = false;
    QAbstractButton* m_send = nullptr;
};

} // namespace pemzo
