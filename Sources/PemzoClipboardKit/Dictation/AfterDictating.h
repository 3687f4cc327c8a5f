#pragma once

namespace pemzo {

// What happens to the clipboard once dictated text is delivered. The text
// inserter adds the raw values (equal to the case names) and the behaviour.
enum class AfterDictating { pasteAndKeep, copyOnly, pasteAndRestore };

} // namespace pemzo
