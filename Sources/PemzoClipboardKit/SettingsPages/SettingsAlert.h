#pragma once

#include <QString>

#include <functional>

class QMessageBox;
class QWidget;

namespace pemzo {

// The confirmation a settings section asks before it erases something: a
// window-modal message with a destructive button and Cancel, opened without
// blocking.
namespace SettingsAlert {

// `confirmed` runs for the destructive button only; `closed` runs after either
// way of closing. The box deletes itself once closed.
QMessageBox* open(QWidget* over, const QString& title, const QString& message, const QString& destructive,
                  std::function<void()> confirmed, std::function<void()> closed);

// At least this wide, so a message of a few lines doesn't stand in a thin column.
inline constexpr int minimumWidth = 440;
// Gives a message box that width.
void widen(QMessageBox* box);

} // namespace SettingsAlert

} // namespace pemzo
