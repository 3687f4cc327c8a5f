#pragma once

#include "PemzoClipboardKit/SelfChecks/OwnerData.h"
#include "PemzoVoice/Engine/OfflineRecognizer.h"

#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace pemzo {

class CheckOutput;

// How many words the recognizer finds in the owner's kept recordings with
// greedy search, with beam search and with the owner's words as hotwords at
// several beam widths: a setting that drops or invents words shows as a
// different count on the same pieces.
namespace BeamAudit {

struct Setting {
    QString name;
    std::optional<float> hotwordScale; // none: greedy search
    int paths = 4;
};

// In the order of the table's columns.
const QList<Setting>& settings();

// Makes the recognizer search beams while no real word is boosted.
inline const QString placeholderWord = QStringLiteral("zzzqx");

struct Seams {
    OwnerData::Seams owner;
    // Told of each recognizer just before it is made (tests).
    std::function<void(const Setting& setting, const OfflineRecognizer::Config& config)> recognizer;
};

// True when the table was printed. Without the detector's model or a voice
// model it prints nothing.
bool run();
bool run(const Seams& seams, CheckOutput& out);

// The work folder of a hotword setting: the scale in its shortest form with
// a decimal point, and the paths ("0.0-4", "0.5-2").
QString workName(float scale, int paths);

} // namespace BeamAudit

} // namespace pemzo
