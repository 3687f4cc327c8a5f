#pragma once

#include "PemzoClipboardKit/Pill/PillModel.h"
#include "PemzoClipboardKit/Previews/Shot.h"

#include <QDateTime>

#include <memory>
#include <optional>
#include <vector>

namespace pemzo {

class PillModel;

namespace Previews {

// Every window, page, sheet, panel and pill state over the sample user, in
// the order they are written: the light pass before the dark one wherever a
// surface has both. Reads no user data; the time is taken once.
std::vector<Shot> all();

// A pill over a model of its own on the preview's grey backdrop: started
// `seconds` before `now`; loud gives it a fixed row of microphone levels.
struct PillShot {
    QString name;
    PillTheme theme = PillTheme::paper;
    PillModel::Phase phase;
    bool micReady = true;
    std::optional<QString> detail;
    bool loading = false;
    double seconds = 7;
    bool loud = false;
    std::optional<QString> action;
    // "Email" with its icon and engine in the chip.
    bool mode = false;
};
Shot pill(const PillShot& recipe, const QDateTime& now);

// The levels of a loud pill.
QList<float> loudLevels();

// The recipes of the pill shots, in list order; `group` 1, 2, 3 and 4 are
// the list's four runs of pills.
QList<PillShot> pillShots(int group);

// The model a pill shot draws.
PillModel* pillModel(const Shot& shot);

} // namespace Previews

} // namespace pemzo
