#pragma once

namespace pemzo {

// The page the settings window shows. The settings window adds the raw values
// (equal to the case names) and the page titles.
enum class SettingsPage { account, general, dictation, styles, clipboard, words, advanced, about };

} // namespace pemzo
