/*
 * Watches the events of one widget from outside and turns a drag of URLs over it into a single
 * call of the callback. Entering and moving only accept the proposed action and drive the
 * highlight. The drop itself asks `m_accepts`, then passes the URLs to DroppedFiles, whose result
 * comes back through a lambda.
 */
#include "PemzoClipboardKit/TranscriptionWindow/FileDropTarget.h"

#include "PemzoClipboardKit/HistoryWindow/DroppedFiles.h"
#include "PemzoClipboardKit/TranscriptionWindow/DropHighlight.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QPointer>
#include <QWidget>

namespace pemzo {

FileDropTarget::FileDropTarget(QWidget* target, std::function<bool()> accepts, Dropped dropped)
    : QObject(target)
    , m_target(target)
    , m_accepts(std::move(accepts))
    , m_dropped(std::move(dropped))
    , m_highlight(new DropHighlight(target))
{
    target->setAcceptDrops(true);
    target->installEventFilter(this);
}

void FileDropTarget::setDropping(bool dropping)
{
    m_dropping = dropping;
    m_highlight->fit();
    m_highlight->setVisible(dropping);
}

bool FileDropTarget::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != m_target)
        return false;
    switch (event->type()) {
    case QEvent::DragEnter: {
        auto* enter = static_cast<QDragEnterEvent*>(event);
        if (!enter->mimeData()->hasUrls())
            return false;
        enter->acceptProposedAction();
        setDropping(true);
        return true;
    }
    case QEvent::DragMove: {
        auto* move = static_cast<QDragMoveEvent*>(event);
        if (!move->mimeData()->hasUrls())
            return false;
        move->acceptProposedAction();
        return true;
    }
    case QEvent::DragLeave:
        setDropping(false);
        return true;
    case QEvent::Drop: {
        auto* drop = static_cast<QDropEvent*>(event);
        // The highlight goes before the drop is judged, so a refused drop clears it too. An empty
        // `m_accepts` refuses nothing, and a refused drop still returns true, which keeps it from
        // the target's own handlers.
        setDropping(false);
        if (!drop->mimeData()->hasUrls() || (m_accepts && !m_accepts())) {
            drop->ignore();
            return true;
        }
        drop->acceptProposedAction();
        // The load may finish after this object is gone, so the callback goes through a guarded
        // pointer.
        QPointer<FileDropTarget> self(this);
        DroppedFiles::load(drop->mimeData()->urls(), this, [self](const QList<QUrl>& urls) {
            if (self && self->m_dropped)
                self->m_dropped(urls);
        });
        return true;
    }
    case QEvent::Resize:
        m_highlight->fit();
        return false;
    default:
        return false;
    }
}

} // namespace pemzo
