#pragma once

namespace pemzo {

class LazyLibrary;

// libheif (and the codecs it pulls in) is opened by the first HEIC image
// decoded, not at start. Its functions used here stand in for its own; when
// it can't be opened, each fails as a call of its own does (an error, a null
// or empty answer) and the reason is kept.
namespace HeifLibrary {

LazyLibrary& library();

} // namespace HeifLibrary

} // namespace pemzo
