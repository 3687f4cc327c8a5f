/*
 * Tells where a file's contents are, how much room they take, and reads a file to its end so that
 * whatever serves it must fetch it. The free functions do the work, and the probe from system()
 * only forwards to them, so code that takes a Probe can be given other answers. The state is a
 * fixed answer, while the sizes and the reading go to the file system.
 */
#include "PemzoVoice/Transcription/CloudFile.h"

#include "PemzoPlatform/Process/UniqueFd.h"
#include "PemzoSyncCore/FileError.h"

#include <QFile>

#include <cerrno>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

namespace pemzo::CloudFile {

namespace {

class SystemProbe final : public Probe {
public:
    Where state(const QUrl& url) const override { return CloudFile::state(url); }
    Sizes sizes(const QUrl& url) const override { return CloudFile::sizes(url); }
    void startDownloading(const QUrl& url) const override { CloudFile::startDownloading(url); }
};

bool isCancelled(const OfflineTranscriber::CancelTest& cancelled)
{
    return cancelled && cancelled();
}

} // namespace

std::shared_ptr<const Probe> system()
{
    static const auto probe = std::make_shared<const SystemProbe>();
    return probe;
}

Where state(const QUrl&)
{
    return Where::local;
}

bool isDataless(const QUrl&)
{
    return false;
}

Sizes sizes(const QUrl& url)
{
    struct stat status {};
    if (::stat(QFile::encodeName(url.toLocalFile()).constData(), &status) != 0)
        return {};
    // stat counts blocks in units of 512 bytes whatever the file system's own block size, so 8
    // blocks are 4096 bytes, and a sparse file can have less on disk than its total.
    return Sizes{qint64(status.st_size), qint64(status.st_blocks) * 512};
}

void startDownloading(const QUrl& url)
{
    throw FileError(url.toLocalFile(), QStringLiteral("no cloud drive on this computer downloads files on request"));
}

void materialize(const QUrl& url, const std::function<void(qint64)>& read,
                 const OfflineTranscriber::CancelTest& cancelled)
{
    const QString path = url.toLocalFile();
    const UniqueFd file(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC));
    if (!file.isValid())
        throw FileError::fromErrno(path, errno);
    // Opening may itself have taken long, so a cancel is honoured before the buffer is allocated.
    if (isCancelled(cancelled))
        throw OfflineTranscriber::Cancelled{};
    std::vector<char> block(static_cast<size_t>(readBlock));
    qint64 total = 0;
    for (;;) {
        const qsizetype got = readUpTo(file.get(), block.data(), qsizetype(block.size()), path);
        if (got <= 0)
            return;
        total += got;
        if (read)
            read(total);
        if (isCancelled(cancelled))
            throw OfflineTranscriber::Cancelled{};
    }
}

} // namespace pemzo::CloudFile
