// Starting a dictation, and the engine and model upkeep around it. For now a
// command only registers the keys for the new key state.
#include "PemzoClipboardKit/Dictation/VoiceController.h"

namespace pemzo {

void VoiceController::perform(const DictationKeys::Command& command)
{
    applyBindings();
}

void VoiceController::preload()
{
    ++m_preloads;
}

void VoiceController::showMode() {}

void VoiceController::updateWatchdog() {}

void VoiceController::check(bool force) {}

} // namespace pemzo
