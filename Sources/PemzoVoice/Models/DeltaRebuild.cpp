/*
 * Turns compressed pieces into a finished file: add strips the header and feeds the decoder, and
 * take receives each inflated block, adds the base, hashes and writes it. The positions of both
 * open files advance together with m_written, so pieces must come in order, with finish called
 * once after the last. A throw on the way leaves a partly written file behind.
 */
#include "PemzoVoice/Models/DeltaRebuild.h"

#include "PemzoSyncCore/FileError.h"
#include "PemzoVoice/Models/VoiceModelStore.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace pemzo {

namespace {

using ModelError = VoiceModelStore::ModelError;

// CMF says deflate, FLG asks for no preset dictionary, and the pair is a
// multiple of 31. The window size and the level bits are not looked at.
bool acceptedHeader(QByteArrayView piece)
{
    if (piece.size() < 2)
        return false;
    const auto cmf = uint8_t(piece[0]);
    const auto flg = uint8_t(piece[1]);
    // For example 0x78 0x9c passes: the low four bits are 8, bit 0x20 is clear, and 120 * 256 +
    // 156 = 30876 = 31 * 996.
    return (cmf & 0x0f) == 8 && (flg & 0x20) == 0 && (cmf * 256 + flg) % 31 == 0;
}

// block[i] += base[i] modulo 256, 32 bytes at a time.
void addBytes(char* block, const char* base, qsizetype count)
{
    using Lanes = unsigned char __attribute__((vector_size(32)));
    qsizetype i = 0;
    for (; i + qsizetype(sizeof(Lanes)) <= count; i += sizeof(Lanes)) {
        Lanes sum;
        Lanes add;
        // The copies through memcpy allow pointers of any alignment.
        std::memcpy(&sum, block + i, sizeof sum);
        std::memcpy(&add, base + i, sizeof add);
        sum += add;
        std::memcpy(block + i, &sum, sizeof sum);
    }
    // The remainder: of 70 bytes, 64 went through the lanes and 6 are added here.
    for (; i < count; ++i)
        block[i] = char(uint8_t(block[i]) + uint8_t(base[i]));
}

} // namespace

DeltaRebuild::DeltaRebuild(const std::optional<QString>& base, qint64 size, QString out, Progress progress)
    : m_out(std::move(out)), m_name(QFileInfo(m_out).fileName()), m_basePath(base), m_size(size),
      m_progress(std::move(progress))
{
    m_outFile = ::open(QFile::encodeName(m_out).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (m_outFile < 0)
        throw ModelError(ModelError::mismatch, m_name);
    try {
        if (m_basePath) {
            m_baseFile = ::open(QFile::encodeName(*m_basePath).constData(), O_RDONLY | O_CLOEXEC);
            if (m_baseFile < 0)
                throw FileError::fromErrno(*m_basePath, errno);
            ::posix_fadvise(m_baseFile, 0, 0, POSIX_FADV_SEQUENTIAL);
        }
        if (!m_hasher.ok())
            throw FileError(m_out, QStringLiteral("the digest can't be started"));
        m_inflater = std::make_unique<Inflater>();
    } catch (...) {
        // The destructor doesn't run when the constructor throws, so the descriptors are closed
        // here.
        closeFiles();
        throw;
    }
}

DeltaRebuild::~DeltaRebuild()
{
    closeFiles();
}

void DeltaRebuild::closeFiles()
{
    // Errors of closing are ignored: every byte was written, and hashed,
    // as it went.
    if (m_baseFile >= 0)
        ::close(m_baseFile);
    m_baseFile = -1;
    if (m_outFile >= 0)
        ::close(m_outFile);
    m_outFile = -1;
}

void DeltaRebuild::add(QByteArrayView piece)
{
    if (m_pieces++ == 0) {
        // Both header bytes must be in the first piece; a shorter one is refused.
        if (!acceptedHeader(piece))
            throw ModelError(ModelError::badStream, QStringLiteral("zlib header"));
        piece = piece.sliced(2);
    }
    m_inflater->run(piece, false, [this](QByteArray block) { take(std::move(block)); });
}

QString DeltaRebuild::finish()
{
    if (!m_inflater->ended())
        m_inflater->run({}, true, [this](QByteArray block) { take(std::move(block)); });
    // take refuses anything past m_size, so a difference here means too few bytes.
    if (m_written != m_size)
        throw ModelError(ModelError::badStream, m_name);
    return m_hasher.finish();
}

void DeltaRebuild::take(QByteArray block)
{
    const qsizetype length = block.size();
    // Nothing of a block that would pass the size is written.
    if (length > m_size - m_written)
        throw ModelError(ModelError::badStream, m_name);
    if (m_baseFile >= 0) {
        m_baseBlock.resize(length);
        // Reading goes on where the last block stopped. If the base has 100 bytes left for a block
        // of 150, got is 100 and the last 50 stay as inflated.
        const qsizetype got = readUpTo(m_baseFile, m_baseBlock.data(), length, *m_basePath);
        addBytes(block.data(), m_baseBlock.constData(), got);
    }
    // Hashed only after the base was added, so the digest is that of the file, not of the delta.
    m_hasher.add(block.constData(), size_t(length));
    writeAll(m_outFile, block.constData(), length, m_out);
    m_written += length;
    if (m_progress)
        m_progress(m_written);
}

} // namespace pemzo
