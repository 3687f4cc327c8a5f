#include "PemzoClipboardKit/Tray/ActionItem.h"

namespace pemzo {

ActionItem::ActionItem(const QString& title, std::function<void()> run, const QKeySequence& key, QObject* parent)
    : QAction(title, parent)
    , run(std::move(run))
{
    setShortcut(key);
    connect(this, &QAction::triggered, this, &ActionItem::fire);
}

void ActionItem::fire()
{
    // A copy: the closure may close the menu that owns this item.
    const std::function<void()> work = run;
    if (work)
        work();
}

} // namespace pemzo
