#pragma once

#include "PemzoVoice/Transcription/OfflineTranscriber.h"

#include <QUrl>
#include <QtGlobal>

#include <functional>
#include <memory>

namespace pemzo {

// Whether a file's contents are on this computer, and how to bring them
// here. Cloud drives on Linux are synced folders or mounts, so a file is
// always here; the other answers come only from a probe a test drives.
namespace CloudFile {

enum class Where {
    local,     // here, readable now
    iCloud,    // a drive's item whose contents aren't downloaded
    elsewhere, // a provider's placeholder, fetched on its first read
};

struct Sizes {
    qint64 total = 0;  // bytes
    qint64 onDisk = 0; // bytes of blocks given to it
    bool operator==(const Sizes&) const = default;
};

// From any thread.
class Probe {
public:
    virtual ~Probe() = default;
    virtual Where state(const QUrl& url) const = 0;
    virtual Sizes sizes(const QUrl& url) const = 0;
    // Asks the drive to download the item. Throws when it can't.
    virtual void startDownloading(const QUrl& url) const = 0;
};

// This computer's answers, below.
std::shared_ptr<const Probe> system();

// Always `local`.
Where state(const QUrl& url);
// Always false: no file here is held back by a provider.
bool isDataless(const QUrl& url);
// Its size and its blocks' bytes; (0, 0) when it can't be examined.
Sizes sizes(const QUrl& url);
// Throws FileError: there is no drive to ask.
void startDownloading(const QUrl& url);

// The size of one read that makes a provider fetch a file.
inline constexpr qint64 readBlock = qint64(8) << 20;

// Reads the whole file, in blocks, so that its provider fetches it; `read`
// gets the bytes read so far after each block. Throws FileError, and
// OfflineTranscriber::Cancelled.
void materialize(const QUrl& url, const std::function<void(qint64)>& read,
                 const OfflineTranscriber::CancelTest& cancelled);

} // namespace CloudFile

} // namespace pemzo
