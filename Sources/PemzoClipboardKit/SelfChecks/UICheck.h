#pragma once

#include <QString>

#include <functional>

namespace pemzo {

class CheckOutput;
class HistoryModel;
class HistoryPanel;
class MenuBarPanel;

// Opens the real windows over the sample user, drives them with key
// presses, checks each step and saves each window in the dark and the
// light appearance as "<into>/<name>.png". Runs on the main thread under
// any Qt platform, offscreen included.
namespace UICheck {

// Where tests change a window before it is driven.
struct Hooks {
    // Once the history panel is joined to its model and the check's actions are in.
    std::function<void(HistoryPanel&, HistoryModel&)> panel;
    // Each time the menu-bar window has been shown.
    std::function<void(MenuBarPanel&)> menuBar;
};

bool run(const QString& into);
bool run(const QString& into, const Hooks& hooks, CheckOutput& out);

} // namespace UICheck

} // namespace pemzo
