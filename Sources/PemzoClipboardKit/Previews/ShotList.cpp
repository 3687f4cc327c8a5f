/*
 * Builds the list of preview pictures: all() calls a builder for each surface and collects the
 * shots in the order they are written. A builder typically makes sample models, gives them to the
 * shot, applies the picture's change and only then makes the widget, which so starts from the
 * finished state. Widgets are given references to their models, so the shot has to keep each model
 * its widget goes on reading, and keep it before the models that refer to it. Names join a
 * surface, an optional variant and the appearance; they become file names, so two shots must not
 * share one. Nothing is drawn here.
 */
#include "PemzoClipboardKit/Previews/ShotList.h"

#include "PemzoClipboardKit/Account/AccountModel.h"
#include "PemzoClipboardKit/Controller/AppState.h"
#include "PemzoClipboardKit/Backup/RestoreModel.h"
#include "PemzoClipboardKit/Backup/RestoreView.h"
#include "PemzoClipboardKit/Delivery/HUD.h"
#include "PemzoClipboardKit/Design/DivuBackground.h"
#include "PemzoClipboardKit/Design/DivuMenuHeader.h"
#include "PemzoClipboardKit/History/HistoryModel.h"
#include "PemzoClipboardKit/History/ImageCache.h"
#include "PemzoClipboardKit/HistoryWindow/HistoryModelBinding.h"
#include "PemzoClipboardKit/HistoryWindow/HistoryPanel.h"
#include "PemzoClipboardKit/Insights/InsightsModel.h"
#include "PemzoClipboardKit/InsightsView/InsightsView.h"
#include "PemzoClipboardKit/Link/LinkForm.h"
#include "PemzoClipboardKit/Link/LinkView.h"
#include "PemzoClipboardKit/MenuBar/MenuBarPanel.h"
#include "PemzoClipboardKit/Onboarding/OnboardingModel.h"
#include "PemzoClipboardKit/Onboarding/OnboardingView.h"
#include "PemzoClipboardKit/Previews/Previews.h"
#include "PemzoClipboardKit/Previews/SampleRows.h"
#include "PemzoClipboardKit/Previews/TranscribeSamples.h"
#include "PemzoClipboardKit/Rewrite/RewritePickerModel.h"
#include "PemzoClipboardKit/Rewrite/RewritePickerView.h"
#include "PemzoClipboardKit/SettingsPages/ModeEditor.h"
#include "PemzoClipboardKit/SettingsPages/SettingsView.h"
#include "PemzoClipboardKit/VocabularyView/WordEditor.h"
#include "PemzoPlatform/Clipboard/MemoryPasteboard.h"
#include "PemzoPlatform/Time/Clock.h"
#include "PemzoSyncCore/AI/AIProfiles.h"
#include "PemzoSyncCore/AI/DictationMode.h"

#include <QMetaEnum>
#include <QVBoxLayout>

#include <algorithm>
#include <iterator>

namespace pemzo::Previews {

namespace {

constexpr QSize historySize{780, 500};
constexpr QSize settingsSize{780, 620};
constexpr QSize linkSize{500, 600};

QString appearance(bool dark) { return dark ? QStringLiteral("dark") : QStringLiteral("light"); }

void append(std::vector<Shot>& list, std::vector<Shot> more)
{
    // A Shot holds a unique_ptr and can't be copied, so the shots are moved over one by one.
    std::move(more.begin(), more.end(), std::back_inserter(list));
}

// The history window's panel, bound to its own model and never shown.
Shot history(const QString& name, bool dark, std::unique_ptr<HistoryModel> model,
             const std::function<void(HistoryModel&)>& change = {})
{
    // The references that keep() and setWidget() return point to heap objects, so they stay valid
    // when the Shot itself is moved into the list.
    Shot shot(name, historySize, dark);
    HistoryModel& kept = shot.keep(std::move(model));
    // Runs before the panel and the binding exist, so both start from the changed model. An empty
    // function means no change.
    if (change)
        change(kept);
    HistoryPanel& panel = shot.setWidget(std::make_unique<HistoryPanel>());
    // The binding has to last as long as the picture, so the shot keeps it too. Kept after the
    // model it refers to, it goes before that model.
    shot.keep(std::make_unique<HistoryModelBinding>(kept, panel));
    return shot;
}

Shot history(const QString& name, bool dark, const QDateTime& now,
             const std::function<void(HistoryModel&)>& change = {})
{
    return history(name, dark, sampleModel(now), change);
}

Shot settings(const QString& name, bool dark, bool linked, SettingsPage page,
              const std::function<void(Shot&, AppState&)>& change = {})
{
    Shot shot(name, settingsSize, dark);
    AppState& state = shot.keep(sampleState(linked));
    // The page is set before the change, which can still alter it. The change is also given the
    // shot, so it can keep a further model that the state points to, as the account page does.
    state.setSettingsPage(page);
    if (change)
        change(shot, state);
    shot.setWidget(std::make_unique<SettingsView>(state));
    return shot;
}

Shot link(const QString& name, bool dark, bool linked, const std::function<void(AppState&, LinkForm&)>& change = {})
{
    Shot shot(name, linkSize, dark);
    AppState& state = shot.keep(sampleState(linked));
    // The form gets this pasteboard in place of the system's, so the picture doesn't depend on
    // what was last copied. Kept before the form, it outlives it.
    MemoryPasteboard& pasteboard = shot.keep(std::make_unique<MemoryPasteboard>());
    LinkForm& form = shot.keep(std::make_unique<LinkForm>(pasteboard));
    // A change may submit the form here, before there is a view; the view is then built over the
    // form as submitted.
    if (change)
        change(state, form);
    shot.setWidget(std::make_unique<LinkView>(state, form));
    return shot;
}

Shot menuBar(bool dark, const QDateTime& now)
{
    // The size stays empty for now, since the height depends on the panel's rows and is measured
    // at the end.
    Shot shot(QStringLiteral("menubar-") + appearance(dark), {}, dark);
    AppState& state = shot.keep(sampleState(true));
    state.setVoiceReady(true);
    HistoryModel& model = shot.keep(sampleModel(now));
    // Stands at the same `now` as the clips, so their ages don't move between building and
    // drawing.
    StillClock& clock = shot.keep(std::make_unique<StillClock>(now));
    MenuBarPanel& panel =
        shot.setWidget(std::make_unique<MenuBarPanel>(state, MenuBarPanel::contentOf(model, clock)));
    // Thumbnails can arrive during the wait before drawing, and the panel then has to refresh its
    // icons. Connecting before rebuild() misses no change that comes from then on.
    QObject::connect(&model.images(), &ImageCache::versionChanged, &panel, &MenuBarPanel::refreshIcons);
    panel.rebuild();
    // Measured after rebuild(), for the same width the picture gets; another width could wrap text
    // differently and give a wrong height.
    shot.size = QSize(MenuBarPlacement::width, fittingHeight(panel, MenuBarPlacement::width));
    return shot;
}

Shot insights(const QString& name, bool dark, int height)
{
    // One number sets the picture's height and the view's, so the two can't drift apart.
    Shot shot(name, QSize(760, height), dark);
    InsightsModel& model = shot.keep(sampleInsights());
    shot.setWidget(std::make_unique<InsightsView>(model, height));
    return shot;
}

std::vector<Shot> pills(int group, const QDateTime& now)
{
    std::vector<Shot> list;
    for (const PillShot& recipe : pillShots(group))
        list.push_back(pill(recipe, now));
    return list;
}

Shot wordEditor(bool dark)
{
    Shot shot(QStringLiteral("word-editor-") + appearance(dark), QSize(460, 420), dark);
    AppState& state = shot.keep(sampleState(true));
    shot.setWidget(std::make_unique<WordEditor>(state, std::nullopt, SampleRows::personName,
                                                SampleRows::personNameHeard, [] {}));
    return shot;
}

Shot modeEditor(bool dark)
{
    // At the sheet's own width, so no row is cut off.
    Shot shot(QStringLiteral("mode-editor-") + appearance(dark), QSize(ModeEditor::sheetWidth, 640), dark);
    AppState& state = shot.keep(sampleState(true));
    const DictationMode mode = SampleRows::editedMode();
    const std::optional<ModeShortcut> key = SampleRows::shortcutOf(state, mode.id);
    // A style without a shortcut gives no hotkey, and `key && key->hold` is then false without
    // reading the empty key.
    shot.setWidget(std::make_unique<ModeEditor>(state, mode, key ? std::optional(key->hotkey) : std::nullopt,
                                                key && key->hold, mode.apps, [] {}));
    return shot;
}

Shot menuHeader()
{
    Shot shot(QStringLiteral("menu-header-light"), QSize(300, 52), false);
    // Not kept by the shot: the header is built from the value menuHeaderState() returns, and the
    // state goes when this function ends. A header that read the AppState later would need
    // shot.keep().
    const std::unique_ptr<AppState> state = sampleState(true);
    auto background = std::make_unique<DivuBackground>(DivuBackground::Material::windowBackground);
    auto* layout = new QVBoxLayout(background.get());
    layout->setContentsMargins(0, 0, 0, 0);
    // Adding the header to the layout makes the background its parent, so the background's
    // unique_ptr owns layout and header too.
    layout->addWidget(new DivuMenuHeader(SampleRows::menuHeaderState(*state)));
    shot.setWidget(std::move(background));
    return shot;
}

Shot hud()
{
    Shot shot(QStringLiteral("hud-dark"), QSize(300, 56), true);
    // The view takes its text and icon name directly, so there is no model to keep.
    shot.setWidget(std::make_unique<HUDView>(SampleRows::hudText, QStringLiteral("doc.on.clipboard")));
    return shot;
}

Shot rewritePicker()
{
    Shot shot(QStringLiteral("rewrite-picker-dark"), QSize(420, 538), true);
    RewritePickerModel& model = shot.keep(SampleRows::rewritePicker());
    auto frame = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(frame.get());
    // The margin is part of the picture: 420 by 538 less 10 on each side leaves the picker 400 by
    // 518.
    layout->setContentsMargins(10, 10, 10, 10);
    layout->addWidget(new RewritePickerView(model));
    shot.setWidget(std::move(frame));
    return shot;
}

// A restore window whose restore and not-now do nothing.
Shot restore(const QString& phase, bool dark, const RestoreModel::Phase& state, const QDateTime& now)
{
    Shot shot(QStringLiteral("restore-") + phase + u'-' + appearance(dark), RestoreView::size, dark);
    RestoreModel& model = shot.keep(std::make_unique<RestoreModel>(SampleRows::manifest(now)));
    model.setPhase(state);
    shot.setWidget(std::make_unique<RestoreView>(model));
    return shot;
}

Shot onboarding(bool dark, OnboardingModel::Step step, const std::shared_ptr<AccountModel>& account)
{
    // The enumerator's own name goes into the file name, as in "onboarding-welcome-light", so
    // renaming a step renames its picture.
    const QString name = QStringLiteral("onboarding-")
        + QString::fromLatin1(QMetaEnum::fromType<OnboardingModel::Step>().valueToKey(int(step))) + u'-'
        + appearance(dark);
    Shot shot(name, OnboardingView::size, dark);
    // The account is shared with the other steps' shots and lives until the last of them goes, so
    // a change made to it here would show in those as well. The state and the model below belong
    // to this shot alone.
    AccountModel& signIn = shot.keep(account);
    AppState& state = shot.keep(sampleState(false));
    OnboardingModel& model = shot.keep(std::make_unique<OnboardingModel>());
    model.setStep(step);
    shot.setWidget(std::make_unique<OnboardingView>(model, signIn, state));
    return shot;
}

} // namespace

std::vector<Shot> all()
{
    // Taken once, so the shots that are given it agree on every age, however long the building
    // takes.
    const QDateTime now = QDateTime::currentDateTime();
    std::vector<Shot> list;

    // 1.
    for (const bool dark : {false, true}) {
        const QString a = appearance(dark);
        list.push_back(history(QStringLiteral("history-") + a, dark, now));
        list.push_back(history(QStringLiteral("history-image-numbers-") + a, dark, now, [](HistoryModel& model) {
            // The clip is picked by its id, so this has to stay the id of one of the sample clips;
            // the same goes for "code" and "link" below.
            model.setSelectedID(QStringLiteral("image"));
            model.commandHeld = true;
        }));
        // The general page has the bare name, "settings-light" or "settings-dark"; the pages after
        // it put their raw value in between. The prefix "settings-" therefore picks them all.
        list.push_back(settings(QStringLiteral("settings-") + a, dark, true, SettingsPage::general));
        for (const SettingsPage page : {SettingsPage::dictation, SettingsPage::styles, SettingsPage::clipboard,
                                        SettingsPage::words, SettingsPage::advanced, SettingsPage::about})
            list.push_back(settings(QStringLiteral("settings-") + SettingsPages::rawValue(page) + u'-' + a, dark, true,
                                    page));
        // This first run of pills is dark only and sits inside the dark pass, so moving it changes
        // the order of the paths render() returns.
        if (dark)
            append(list, pills(1, now));
        list.push_back(link(QStringLiteral("link-") + a, dark, false));
        list.push_back(menuBar(dark, now));
    }
    // 2.
    for (const bool dark : {false, true}) {
        // The same view at two heights, 1172 and 720; the prefix "insights-" picks all four
        // pictures.
        list.push_back(insights(QStringLiteral("insights-") + appearance(dark), dark, 1172));
        list.push_back(insights(QStringLiteral("insights-window-") + appearance(dark), dark, 720));
    }
    // 3. to 7.
    list.push_back(history(QStringLiteral("history-search-dark"), true, now,
                           [](HistoryModel& model) { model.setQuery(QStringLiteral("mtg deck")); }));
    // dictationModel() has already set the filter and the selection, so these two pass no change.
    for (const bool failed : {false, true})
        list.push_back(history(failed ? QStringLiteral("history-dictation-failed-dark")
                                      : QStringLiteral("history-dictation-dark"),
                               true, SampleRows::dictationModel(now, failed)));
    list.push_back(history(QStringLiteral("history-code-tip-light"), false, now, [](HistoryModel& model) {
        model.setSelectedID(QStringLiteral("code"));
        model.showPastingTip = true;
        model.pastes = false;
    }));
    list.push_back(history(QStringLiteral("history-link-undo-dark"), true, now, [](HistoryModel& model) {
        model.setSelectedID(QStringLiteral("link"));
        // The model's clock stands still, so the toast can't run out during the wait before
        // drawing.
        model.flash(SampleRows::deletedToast, true);
    }));
    list.push_back(history(QStringLiteral("history-empty-unlinked-light"), false, SampleRows::emptyModel()));
    // 8. and 9.
    list.push_back(link(QStringLiteral("link-done-dark"), true, true, [](AppState& state, LinkForm& form) {
        // An empty optional means no error, whatever the code, so no server is needed. It has to
        // be set before submit(), which would otherwise meet the state's own action.
        state.actions().link = [](const QString&) { return std::optional<QString>(); };
        form.submit(state);
    }));
    list.push_back(link(QStringLiteral("link-error-light"), false, false, [](AppState& state, LinkForm& form) {
        // Here the real parser answers: the cut code fails in LinkCode::parse(), and linkError()
        // returns the sentence for the window.
        state.actions().link = &SampleRows::linkError;
        form.setCode(SampleRows::damagedLinkCode());
        form.submit(state);
    }));
    // 10.
    const RestoreModel::Phase phases[] = {
        RestoreModel::Offer{},
        RestoreModel::Running{QStringLiteral("Downloading part 2 of 3…"), 0.42},
        RestoreModel::Done{RestoreModel::doneText({12480, 312, 0, 42, 0}, QLocale())},
    };
    const char* phaseNames[] = {"offer", "running", "done"};
    for (int i = 0; i < 3; ++i)
        for (const bool dark : {false, true})
            list.push_back(restore(QString::fromLatin1(phaseNames[i]), dark, phases[i], now));
    // 11.
    append(list, TranscribeSamples::shots());
    // 12.
    for (const bool dark : {false, true}) {
        list.push_back(wordEditor(dark));
        list.push_back(modeEditor(dark));
    }
    // 13. to 22.
    list.push_back(menuHeader());
    list.push_back(hud());
    append(list, pills(2, now));
    // The styles page once more, built with the same arguments as in the first part but written
    // under "settings-ai-".
    for (const bool dark : {false, true})
        list.push_back(settings(QStringLiteral("settings-ai-") + appearance(dark), dark, true, SettingsPage::styles));
    list.push_back(rewritePicker());
    append(list, pills(3, now));
    list.push_back(settings(QStringLiteral("settings-dictation-mic-test-dark"), true, true, SettingsPage::dictation,
                            [](Shot&, AppState& state) { state.setMicLevels(SampleRows::testSignalLevels()); }));
    list.push_back(settings(QStringLiteral("settings-dictation-mic-mode-steps-dark"), true, true,
                            SettingsPage::dictation, [](Shot&, AppState& state) {
                                // testSignalLevels() gives the same levels on each call, so this
                                // picture and the mic test before it start from the same input.
                                state.setMicLevels(SampleRows::testSignalLevels());
                                state.setChoosingMicMode(true);
                                state.setMicModeOthers({QStringLiteral("Cursor")});
                            }));
    append(list, pills(4, now));
    // The only settings picture over the unlinked user, and light only.
    list.push_back(settings(QStringLiteral("settings-voice-new-light"), false, false, SettingsPage::dictation));
    // 23.
    for (const bool dark : {false, true}) {
        // One account for each appearance, shared by the three steps below.
        const std::shared_ptr<AccountModel> account = SampleRows::signInOffered();
        for (const auto step : {OnboardingModel::Step::welcome, OnboardingModel::Step::pair,
                                OnboardingModel::Step::shortcuts})
            list.push_back(onboarding(dark, step, account));
        list.push_back(settings(QStringLiteral("settings-account-") + appearance(dark), dark, true,
                                SettingsPage::account, [](Shot& shot, AppState& state) {
                                    // The state takes a plain pointer, so the shot has to keep the
                                    // account; a local one would be gone before the picture is
                                    // drawn.
                                    state.setAccount(&shot.keep(SampleRows::signedInAccount()));
                                }));
    }
    return list;
}

} // namespace pemzo::Previews
