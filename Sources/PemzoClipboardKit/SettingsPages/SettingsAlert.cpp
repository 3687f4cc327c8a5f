/*
 * Asks for confirmation of a destructive action in a window-modal warning box. open() returns at
 * once and the answer arrives through callbacks. The box deletes itself when closed, so a caller
 * that keeps the pointer should hold it in a QPointer.
 */
#include "PemzoClipboardKit/SettingsPages/SettingsAlert.h"

#include <QGridLayout>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSpacerItem>

namespace pemzo::SettingsAlert {

QMessageBox* open(QWidget* over, const QString& title, const QString& message, const QString& destructive,
                  std::function<void()> confirmed, std::function<void()> closed)
{
    auto* box = new QMessageBox(over ? over->window() : nullptr);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->setIcon(QMessageBox::Warning);
    box->setText(title);
    box->setInformativeText(message);
    QPushButton* yes = box->addButton(destructive, QMessageBox::DestructiveRole);
    QPushButton* cancel = box->addButton(QMessageBox::Cancel);
    // Cancel is both the default and the Escape button, so the destructive choice has to be picked
    // deliberately.
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    widen(box);
    QPointer<QWidget> owner(over);
    QObject::connect(box, &QMessageBox::finished, box,
                     [box, yes, owner, confirmed = std::move(confirmed), closed = std::move(closed)] {
                         const bool chosen = box->clickedButton() == yes;
                         // The box belongs to the window, not to `over`, and can outlive it; the
                         // callbacks run only while `over` exists.
                         if (!owner)
                             return;
                         // Runs on either answer, ahead of `confirmed`, so the caller's open state
                         // is reset before the action starts.
                         if (closed)
                             closed();
                         if (chosen && confirmed)
                             confirmed();
                     });
    box->open();
    return box;
}

void widen(QMessageBox* box)
{
    // The box sizes itself from its layout: a spacer across its grid holds it open.
    auto* grid = qobject_cast<QGridLayout*>(box->layout());
    if (!grid)
        return;
    // rowCount() is the first unused row, so the spacer goes below everything and spans all
    // columns. Its height of 0 asks for no extra room.
    grid->addItem(new QSpacerItem(minimumWidth, 0, QSizePolicy::Minimum, QSizePolicy::Expanding), grid->rowCount(), 0,
                  1, grid->columnCount());
}

} // namespace pemzo::SettingsAlert
