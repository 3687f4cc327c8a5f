#pragma once

#include <QList>
#include <QObject>
#include <QUrl>

#include <functional>

class QWidget;

namespace pemzo {

class DropHighlight;

// Takes drags of files for a window's content: shows the drop highlight
// while they are over it and hands what a drop loads to `dropped`, on the
// main thread. While `accepts` says no, drops are refused.
class FileDropTarget final : public QObject {
    Q_OBJECT
public:
    using Dropped = std::function<void(const QList<QUrl>& urls)>;

    FileDropTarget(QWidget* target, std::function<bool()> accepts, Dropped dropped);

    bool isDropping() const { return m_dropping; }
    DropHighlight* highlight() const { return m_highlight; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void setDropping(bool dropping);

    QWidget* m_target;
    std::function<bool()> m_accepts;
    Dropped m_dropped;
    DropHighlight* m_highlight;
    bool m_dropping = false;
};

} // namespace pemzo
