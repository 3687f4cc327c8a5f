#pragma once

namespace pemzo {

// The command-line checks that are built, each given to CommandLineModes as
// its mode's runner. Called by the program before it runs a mode: in static
// libraries nothing registers itself.
namespace SelfChecks {

void registerAll();

} // namespace SelfChecks

} // namespace pemzo
