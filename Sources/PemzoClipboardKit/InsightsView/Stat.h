#pragma once

#include "PemzoClipboardKit/Design/DivuPalette.h"

#include <QString>

#include <optional>

namespace pemzo {

// One headline figure of the insights window. Its label is its identity, so
// the labels of one strip differ.
struct Stat {
    QString value;                   // formatted by the caller
    QString label;
    bool accent = false;             // the figure in the accent ink
    std::optional<DivuColor> key{};  // a colour square tying it to a chart's series
    std::optional<QString> help{};

    bool operator==(const Stat&) const = default;
};

} // namespace pemzo
