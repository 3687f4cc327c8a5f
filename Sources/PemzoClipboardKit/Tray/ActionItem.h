#pragma once

#include <QAction>
#include <QKeySequence>
#include <QString>

#include <functional>

namespace pemzo {

// A menu entry that runs its own closure when it fires. The tray menu and the
// history window's pop-up menus are made of them.
class ActionItem final : public QAction {
    Q_OBJECT
    Q_DISABLE_COPY(ActionItem)
public:
    ActionItem(const QString& title, std::function<void()> run, const QKeySequence& key = {},
               QObject* parent = nullptr);

    std::function<void()> run;

    void fire();
};

} // namespace pemzo
