#pragma once

#include <QString>

namespace pemzo {

class LazyLibrary;

// FFmpeg's container and codec libraries (libavformat, libavcodec and all
// they pull in) are opened by the first call into them: only the audio files
// of transcription and the dictation history need them, and they weigh more
// than the rest of the program at rest. Their functions here stand in for
// theirs; when the libraries can't be opened, each fails as a call of theirs
// does (an error code, a null object) and the reason is kept.
namespace FFmpegFiles {

LazyLibrary& libraries();

// Opens the libraries unless they are open; false when they can't be.
bool available();

// The FFmpeg error code a failed stand-in call gives.
int unavailableCode();

// The reason behind the code when it is the stand-in's; otherwise empty.
QString failure(int code);

} // namespace FFmpegFiles

} // namespace pemzo
