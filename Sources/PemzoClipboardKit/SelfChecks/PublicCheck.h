#pragma once

#include "PemzoVoice/Models/SpeechBase.h"

#include <QList>
#include <QSize>
#include <QString>

namespace pemzo {

class BundleInfo;
class CheckOutput;

// Tells before a public build is published whether it keeps apart from the
// personal edition, is set up for the public services and carries none of
// the owner's paths, then draws the pages a reviewer looks at into `into`
// as PNG files, light and dark. The pictures never change the verdict.
namespace PublicCheck {

inline constexpr QSize onboardingSize{560, 520};
inline constexpr QSize settingsSize{780, 620};

// Over this program's bundle, edition and cloud settings.
bool run(const QString& into);
// `stockParts` are the edition's stock model, `speechParts` the product's
// own speech model as the model server serves it.
bool run(const QString& into, const BundleInfo& bundle, const QList<ParakeetV2::Part>& stockParts,
         const QList<ParakeetV2::Part>& speechParts, CheckOutput& out);

} // namespace PublicCheck

} // namespace pemzo
