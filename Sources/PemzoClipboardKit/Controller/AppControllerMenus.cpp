/*
 * Opens the two pop-up menus over the history panel, one acting on the selected clip and one
 * choosing the filter. Each needs the panel's visible view, then builds its menu from the model's
 * current state and places it by the view's size. The handlers hold the controller weakly, so an
 * item picked after the controller is gone does nothing.
 */
#include "PemzoClipboardKit/Controller/AppController.h"

#include "PemzoClipboardKit/History/HistoryModel.h"
#include "PemzoClipboardKit/HistoryWindow/HistoryPanel.h"
#include "PemzoClipboardKit/HistoryWindow/HistoryView.h"
#include "PemzoClipboardKit/HistoryWindow/PanelMenus.h"
#include "PemzoPlatform/Desktop/FileManager.h"
#include "PemzoSyncCore/Sync/SyncEngine.h"

#include <QPointer>

namespace pemzo {

QWidget* AppController::panelContent() const
{
    // A panel not yet made and a hidden one both give null, so callers need only one check before
    // they place a menu.
    if (!m_panel || !m_panel->isVisible())
        return nullptr;
    return m_panel->view();
}

void AppController::showActionsMenu()
{
    // 1.-2. The clip is taken now: the items act on it whatever is selected later.
    const std::optional<HistoryItem> clip = m_model->selected();
    if (!clip)
        return;
    QWidget* view = panelContent();
    if (!view)
        return;

    // 3.
    PanelMenus::ActionsSource source;
    source.clip = *clip;
    source.pastes = m_model->pastes;
    source.linked = m_engine->isLinked();
    source.phoneName = m_model->phoneName();

    QPointer<AppController> weak(this);
    PanelMenus::ActionsHandlers handlers;
    handlers.choose = [weak](const HistoryItem& chosen, bool plain, bool copyOnly) {
        if (weak)
            weak->choose(chosen, plain, copyOnly);
    };
    // Send and delete carry no clip of their own: they go through the model's key handling, while
    // choose and pin are handed the clip.
    handlers.send = [weak] {
        if (weak)
            (void)weak->m_model->handle(PanelKey::make(PanelKey::Type::send));
    };
    // Through the model's action, which also answers for dictation entries.
    handlers.pin = [weak](const HistoryItem& chosen, bool pinned) {
        if (weak)
            weak->m_model->actions.pin(chosen, pinned);
    };
    handlers.open = [weak](const QUrl& url) {
        if (weak)
            weak->m_model->actions.open(url);
    };
    handlers.reveal = [weak](const QString& path) {
        if (!weak)
            return;
        // A reveal service that is set takes precedence. The check is also needed because calling
        // an empty std::function throws.
        if (weak->m_services.reveal)
            weak->m_services.reveal(path);
        else
            FileManager::reveal(path);
    };
    handlers.deleteClip = [weak] {
        if (weak)
            (void)weak->m_model->handle(PanelKey::make(PanelKey::Type::deleteClip));
    };
    handlers.openSettings = [weak] {
        if (weak)
            weak->m_model->actions.openSettings();
    };

    // 4.-5.
    PanelMenus::popUp(PanelMenus::actionsMenu(source, handlers), *view, PanelMenus::actionsPlace(view->size()));
}

void AppController::showFilterMenu()
{
    // 1.
    QWidget* view = panelContent();
    if (!view)
        return;
    // 2.-3.
    QPointer<AppController> weak(this);
    const auto choose = [weak](HistoryFilter filter) {
        if (weak)
            weak->m_model->setFilter(filter);
    };
    // 4.
    PanelMenus::popUp(PanelMenus::filterMenu(m_model->filter(), HistoryModel::phoneSymbol(), choose), *view,
                      PanelMenus::filtersPlace(view->size()));
}

} // namespace pemzo
