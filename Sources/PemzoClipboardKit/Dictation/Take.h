#pragma once

#include <QString>
#include <QtGlobal>

#include <memory>

namespace pemzo {

class DictationSession;

// One dictation after its key was let go, from decoding to typed text. For now
// what the key machine and the start of the next dictation ask of it.
struct Take {
    QString recordID;
    bool cancelled = false;
    qint64 started = 0; // milliseconds since 1970
    std::shared_ptr<DictationSession> session;
};

} // namespace pemzo
