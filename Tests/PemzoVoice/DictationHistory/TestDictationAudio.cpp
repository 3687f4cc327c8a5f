/*
 * Checks the audio codec behind stored dictations: encoding to CAF, decoding, probing, removing
 * padding, and the peak and silence measures. Most tests encode a generated tone, then decode it
 * or edit bytes of the result to build files that other programs, or damage, could produce. The
 * byte helpers find chunks by walking the file and patch the fields in place, while makeMpeg4()
 * builds MPEG-4 input with libavformat. The data slots hand such bytes to the tests, which compare
 * samples, lengths or refusals.
 */
#include "PemzoVoice/DictationHistory/DictationAudio.h"

#include "PemzoVoice/DictationHistory/MemoryAvio.h"

#include "Support/VoiceAssets.h"

#include <QTest>
#include <QtEndian>

#include <cmath>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

using namespace pemzo;
namespace VoiceAssets = pemzo::test::VoiceAssets;

namespace {

using Codec = DictationAudio::Codec;

// A tone that swells three times a second, on the 16-bit grid, so the
// lossless form gives it back exactly and a shifted copy is easy to tell.
QList<float> tone(qsizetype count, int rate = 16000, int channels = 1)
{
    // The count is in frames: the list holds count × channels values, with the same value in each
    // channel of a frame. The level swells between 0.08 and 0.4, so it stays clear of full scale.
    QList<float> samples(count * channels);
    for (qsizetype i = 0; i < count; ++i) {
        const double t = double(i) / rate;
        const double value = 0.4 * std::sin(2 * M_PI * 330 * t) * (0.6 + 0.4 * std::sin(2 * M_PI * 3 * t));
        for (int c = 0; c < channels; ++c)
            samples[i * channels + c] = float(std::round(value * 32768) / 32768);
    }
    return samples;
}

// Mean squared difference between `decoded` and `original` shifted by `lag`.
double mismatch(const QList<float>& decoded, const QList<float>& original, qsizetype lag)
{
    // Only positions where both lists have a sample are counted. If decoding dropped the first
    // 1024 samples, decoded[i] equals original[i + 1024], and a lag of 1024 gives about 0.
    double sum = 0;
    qsizetype count = 0;
    for (qsizetype i = 0; i < decoded.size(); ++i) {
        const qsizetype j = i + lag;
        if (j < 0 || j >= original.size())
            continue;
        const double d = decoded[i] - original[j];
        sum += d * d;
        ++count;
    }
    // No overlap gives infinity rather than 0, so an empty result can't pass for a perfect match.
    return count ? sum / double(count) : std::numeric_limits<double>::infinity();
}

// The decoded audio lines up with the original: a wrong priming cut or a lost
// packet shows as a better match at a whole packet's or a Mac priming's shift.
bool alignedWith(const QList<float>& decoded, const QList<float>& original)
{
    // Each shift must fit over four times worse than no shift at all. The tone's own mean square
    // is about 0.035, so silence in its place would also fail the 0.002 limit. An empty `decoded`
    // gives infinity at both places and is turned down in the loop.
    const double atZero = mismatch(decoded, original, 0);
    for (const qsizetype lag : {-2112, -1088, -1024, 1024, 1088, 2112}) {
        if (mismatch(decoded, original, lag) <= atZero * 4)
            return false;
    }
    return atZero < 0.002;
}

// --- CAF fixtures made from our own files ---

qint64 chunkSizeAt(const QByteArray& bytes, qsizetype at)
{
    // `at` is where the chunk's four type bytes begin; the signed 64-bit size follows them. The
    // caller must know that 12 bytes are there.
    return qFromBigEndian<qint64>(bytes.constData() + at + 4);
}

// Where the chunk of that type begins (its type), or −1.
qsizetype chunkAt(const QByteArray& bytes, const char* type)
{
    // Starts after the 8-byte file header and steps over each chunk's 12-byte header and body.
    // With a 32-byte description at 8, the next chunk begins at 8 + 12 + 32 = 52. The sizes on the
    // way must be real, non-negative ones.
    for (qsizetype at = 8; at + 12 <= bytes.size(); at += 12 + chunkSizeAt(bytes, at)) {
        if (bytes.sliced(at, 4) == type)
            return at;
    }
    return -1;
}

// The stored size counts the body alone, without the 12 header bytes.
QByteArray chunk(const char* type, const QByteArray& body)
{
    QByteArray out(type, 4);
    char size[8];
    qToBigEndian<qint64>(body.size(), size);
    out.append(size, 8);
    return out + body;
}

// Takes the bytes by value, so the caller's copy stays as it was. A chunk of type `before` must
// exist. Putting a whole chunk at a chunk boundary keeps the rest of the chain readable, as the
// sizes are relative.
QByteArray withChunkBefore(QByteArray bytes, const char* before, const QByteArray& inserted)
{
    return bytes.insert(chunkAt(bytes, before), inserted);
}

// The fixed start of the "pakt" chunk, in file order. For AAC, packets × 1024 equals priming +
// valid + remainder. The field types also set how many bytes withPacketTable() writes, so they
// must keep their widths.
struct PacketTable {
    qint64 packets = 0;
    qint64 valid = 0;
    qint32 priming = 0;
    qint32 remainder = 0;
};

PacketTable packetTable(const QByteArray& bytes)
{
    const qsizetype body = chunkAt(bytes, "pakt") + 12;
    return {qFromBigEndian<qint64>(bytes.constData() + body), qFromBigEndian<qint64>(bytes.constData() + body + 8),
            qFromBigEndian<qint32>(bytes.constData() + body + 16),
            qFromBigEndian<qint32>(bytes.constData() + body + 20)};
}

// Overwrites the 24 fixed bytes and leaves the list of packet sizes after them untouched, so a
// changed packet count no longer agrees with that list.
QByteArray withPacketTable(QByteArray bytes, const PacketTable& table)
{
    char* body = bytes.data() + chunkAt(bytes, "pakt") + 12;
    qToBigEndian(table.packets, body);
    qToBigEndian(table.valid, body + 8);
    qToBigEndian(table.priming, body + 16);
    qToBigEndian(table.remainder, body + 20);
    return bytes;
}

// The description's body begins at 20, after the 8-byte file header and a 12-byte chunk header:
// the rate is its first field, and the channel count lies 24 bytes in. The audio packets stay as
// they were; only what the file claims about them changes.
QByteArray withDescription(QByteArray bytes, double rate, quint32 channels)
{
    qToBigEndian(std::bit_cast<quint64>(rate), bytes.data() + 20);
    qToBigEndian(channels, bytes.data() + 44);
    return bytes;
}

// The data chunk without its last `cut` bytes, its size told truly.
QByteArray withDataCut(QByteArray bytes, qsizetype cut)
{
    // If the size is 500 and the cut 20, the new size is 480 and bytes 480 to 499 of the body go.
    // Chunks after the data move up intact, and the packet table still lists the old packets.
    const qsizetype at = chunkAt(bytes, "data");
    const qint64 size = chunkSizeAt(bytes, at) - cut;
    bytes.remove(at + 12 + size, cut);
    qToBigEndian(size, bytes.data() + at + 4);
    return bytes;
}

QList<float> concatenated(QList<float> first, const QList<float>& second)
{
    first.append(second);
    return first;
}

// --- MPEG-4 audio made with libavformat's mp4 muxer ---

QByteArray makeMpeg4(int rate, int channels, const QList<float>& interleaved)
{
    // Takes interleaved samples and returns an empty array when a checked step fails. `io` is
    // declared before the muxer, so it is destroyed after the muxer that points to its context.
    const std::unique_ptr<MemoryAvio> io = MemoryAvio::writing();
    AVFormatContext* output = nullptr;
    if (!io || avformat_alloc_output_context2(&output, nullptr, "mp4", nullptr) < 0)
        return {};
    const std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)> muxer(output, avformat_free_context);
    muxer->pb = io->context();
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
    std::unique_ptr<AVCodecContext, void (*)(AVCodecContext*)> encoder(
        avcodec_alloc_context3(codec), [](AVCodecContext* context) { avcodec_free_context(&context); });
    // libavcodec's own AAC encoder takes planar floats, which is why the samples are split by
    // channel below.
    encoder->sample_fmt = AV_SAMPLE_FMT_FLTP;
    encoder->sample_rate = rate;
    av_channel_layout_default(&encoder->ch_layout, channels);
    encoder->bit_rate = 32000 * channels;
    // One tick per frame, so a frame's timestamp is simply its index in the input.
    encoder->time_base = {1, rate};
    // MP4 keeps the decoder setup in its header rather than in the packets. The flag must be set
    // before the encoder is opened, and the parameters copied afterwards, so that they include
    // this setup.
    encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    AVStream* stream = avformat_new_stream(muxer.get(), nullptr);
    if (avcodec_open2(encoder.get(), codec, nullptr) < 0
        || avcodec_parameters_from_context(stream->codecpar, encoder.get()) < 0)
        return {};
    // Only a wish: writing the header may choose another time base, so drain() rescales each
    // packet to the one the stream really has.
    stream->time_base = {1, rate};
    if (avformat_write_header(muxer.get(), nullptr) < 0)
        return {};

    std::unique_ptr<AVFrame, void (*)(AVFrame*)> frame(av_frame_alloc(), [](AVFrame* f) { av_frame_free(&f); });
    std::unique_ptr<AVPacket, void (*)(AVPacket*)> packet(av_packet_alloc(), [](AVPacket* p) { av_packet_free(&p); });
    // Stops when the encoder wants more input or, after the flush, has no more to give. Writing
    // the packet takes over its reference and leaves it blank for the next round.
    const auto drain = [&]() {
        while (avcodec_receive_packet(encoder.get(), packet.get()) >= 0) {
            packet->stream_index = 0;
            av_packet_rescale_ts(packet.get(), encoder->time_base, stream->time_base);
            av_interleaved_write_frame(muxer.get(), packet.get());
        }
    };
    const qsizetype frames = interleaved.size() / channels;
    // The encoder sets its frame size when opened. With 1024, an input of 32000 frames gives 31
    // full frames and a last one of 256.
    for (qsizetype at = 0; at < frames; at += encoder->frame_size) {
        const int count = int(std::min<qsizetype>(encoder->frame_size, frames - at));
        // Format, sample count and layout must be set before the buffer is requested, and set
        // again each time because the unref below clears them.
        frame->format = encoder->sample_fmt;
        frame->nb_samples = count;
        av_channel_layout_copy(&frame->ch_layout, &encoder->ch_layout);
        if (av_frame_get_buffer(frame.get(), 0) < 0)
            return {};
        for (int c = 0; c < channels; ++c) {
            auto* plane = reinterpret_cast<float*>(frame->data[c]);
            for (int i = 0; i < count; ++i)
                plane[i] = interleaved[(at + i) * channels + c];
        }
        frame->pts = at;
        avcodec_send_frame(encoder.get(), frame.get());
        av_frame_unref(frame.get());
        drain();
    }
    // A null frame tells the encoder that the input is over. The packets it still holds must be
    // drained before the trailer is written, or the end of the sound would be lost.
    avcodec_send_frame(encoder.get(), nullptr);
    drain();
    if (av_write_trailer(muxer.get()) < 0)
        return {};
    return io->written();
}

} // namespace

class TestDictationAudio : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void roundTrip_data()
    {
        QTest::addColumn<bool>("lossless");
        QTest::addColumn<int>("count");
        // 0 is the empty recording and 1000 stays below one 1024-frame packet. 48000 and 84800 end
        // inside a packet, at 46.875 and 82.8125 packets, so the padding after the sound has to be
        // cut.
        for (const int count : {0, 1000, 48000, 84800}) {
            QTest::addRow("aac %d", count) << false << count;
            QTest::addRow("lossless %d", count) << true << count;
        }
        // Longer than one write to the encoder.
        QTest::addRow("lossless 170000") << true << 170000;
    }

    void roundTrip()
    {
        QFETCH(bool, lossless);
        QFETCH(int, count);
        const QList<float> samples = tone(count);
        const std::optional<QByteArray> bytes =
            DictationAudio::encode(samples, lossless ? Codec::lossless() : Codec::aac(DictationAudio::bitRate));
        QVERIFY(bytes);
        QVERIFY(bytes->startsWith("caff"));
        QCOMPARE(bytes->sliced(8, 4), QByteArray("desc"));
        // The format code follows the 8-byte rate in the description: 8 + 12 + 8 = 28.
        QCOMPARE(bytes->sliced(28, 4), lossless ? QByteArray("alac") : QByteArray("aac "));
        QCOMPARE(DictationAudio::isLossless(*bytes), lossless);

        const std::optional<QList<float>> decoded = DictationAudio::decode(*bytes);
        QVERIFY(decoded);
        // The length must be exact for both codecs. Beyond that, lossless audio must match sample
        // for sample, while AAC is checked for alignment from 48000 frames up.
        QCOMPARE(decoded->size(), samples.size());
        if (lossless)
            QCOMPARE(*decoded, samples);
        else if (count >= 48000)
            QVERIFY(alignedWith(*decoded, samples));
    }

    // 24 kbit/s is 3,000 bytes a second.
    void minuteOfSpeechSize()
    {
        const VoiceAssets::Speech speech = VoiceAssets::speak(
            {QStringLiteral("Recordings are kept with every dictation, so a take can be played again or processed "
                            "once more with another voice model. The history seals each file under its own key, "
                            "writes it in one piece and asks the disk to keep it before it says it is stored.")},
            0, 0.5, 0.5);
        if (!speech.ok())
            QSKIP(qPrintable(QStringLiteral("no speech: ") + speech.failure));
        QList<float> minute;
        while (minute.size() < 60 * 16000)
            minute.append(QList<float>(speech.samples.begin(), speech.samples.end()));
        // Whole copies of the speech overshoot the minute, so the list is cut to exactly 960,000
        // samples.
        minute.resize(60 * 16000);

        const std::optional<QByteArray> bytes = DictationAudio::encode(minute, Codec::aac(DictationAudio::bitRate));
        QVERIFY(bytes);
        // 60 seconds at 3,000 bytes make 180,000; the limits allow 30,000 either way for headers
        // and a varying rate.
        QVERIFY2(bytes->size() >= 150'000 && bytes->size() <= 210'000, qPrintable(QString::number(bytes->size())));
        const std::optional<QList<float>> decoded = DictationAudio::decode(*bytes);
        QVERIFY(decoded);
        QCOMPARE(decoded->size(), minute.size());
    }

    // Another reader finds what the file says it holds; a descriptor it can't
    // parse fails to open here.
    void libavformatReadsOurAac()
    {
        const std::optional<QByteArray> bytes = DictationAudio::encode(tone(16000), Codec::aac(DictationAudio::bitRate));
        QVERIFY(bytes);
        const std::unique_ptr<MemoryAvio> io = MemoryAvio::reading(*bytes);
        AVFormatContext* input = avformat_alloc_context();
        input->pb = io->context();
        // Marks the I/O context as the caller's, so closing the input leaves it to `io`.
        input->flags |= AVFMT_FLAG_CUSTOM_IO;
        // On failure this call frees the context and nulls the pointer, so the owning pointer is
        // made only after it succeeds.
        QCOMPARE(avformat_open_input(&input, nullptr, nullptr, nullptr), 0);
        const std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)> opened(
            input, [](AVFormatContext* context) { avformat_close_input(&context); });
        QCOMPARE(QByteArray(opened->iformat->name), QByteArray("caf"));
        QVERIFY(avformat_find_stream_info(opened.get(), nullptr) >= 0);
        QCOMPARE(opened->nb_streams, 1u);
        const AVCodecParameters* stream = opened->streams[0]->codecpar;
        QCOMPARE(stream->codec_id, AV_CODEC_ID_AAC);
        QCOMPARE(stream->profile, FF_PROFILE_AAC_LOW);
        QCOMPARE(stream->sample_rate, 16000);
        QCOMPARE(stream->ch_layout.nb_channels, 1);
    }

    // As a Mac writes it: 2112 priming frames and a "free" chunk.
    void decodesMacPrimingToValidFrames()
    {
        const QList<float> samples = tone(30000);
        // Our encoder primes 1024 frames; 1088 leading zeros make the 2112.
        const std::optional<QByteArray> ours =
            DictationAudio::encode(concatenated(QList<float>(1088, 0.0f), samples), Codec::aac(DictationAudio::bitRate));
        QVERIFY(ours);
        PacketTable table = packetTable(*ours);
        QCOMPARE(table.priming, 1024);
        table.priming = 2112;
        table.valid = samples.size();
        // Keeps the table's sum true after the change. With 32 packets it is 32768 − 2112 − 30000
        // = 656.
        table.remainder = qint32(table.packets * 1024 - 2112 - samples.size());
        // The free chunk pushes the audio data 4012 bytes further on, so a reader that expects it
        // at a fixed place would miss it.
        const QByteArray mac = withChunkBefore(withPacketTable(*ours, table), "data", chunk("free", QByteArray(4000, 0)));

        const std::optional<QList<float>> decoded = DictationAudio::decode(mac);
        QVERIFY(decoded);
        QCOMPARE(decoded->size(), samples.size());
        QVERIFY(alignedWith(*decoded, samples));
        QCOMPARE(DictationAudio::decode(DictationAudio::withoutPadding(mac)), decoded);
    }

    void withoutPadding_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QByteArray>("expected");
        const std::optional<QByteArray> ours = DictationAudio::encode(tone(4000), Codec::aac(DictationAudio::bitRate));
        QVERIFY(ours);
        const QByteArray free = chunk("free", QByteArray(16, 0));
        QTest::newRow("free between desc and data") << withChunkBefore(*ours, "kuki", free) << *ours;
        QTest::newRow("two free chunks") << withChunkBefore(withChunkBefore(*ours, "data", free), "pakt", free) << *ours;
        // A size of −1 means that the chunk runs to the end of the file. It is written 4 bytes
        // into the added chunk, after its type.
        QByteArray toTheEnd = *ours + chunk("free", QByteArray(8, 0));
        qToBigEndian<qint64>(-1, toTheEnd.data() + ours->size() + 4);
        QTest::newRow("free running to the end") << toTheEnd << *ours;
        QTest::newRow("no free") << *ours << *ours;
        // The length is passed because the text holds zero bytes, at which it would otherwise end.
        QTest::newRow("not caf") << QByteArray("RIFF\0\0\0\0WAVEfmt ", 16) << QByteArray("RIFF\0\0\0\0WAVEfmt ", 16);
        QTest::newRow("header only") << QByteArray("caff\0\1\0\0", 8) << QByteArray("caff\0\1\0\0", 8);
        // The malformed rows below all contain a free chunk, yet must come back byte for byte: a
        // file whose chunks don't add up is left alone.
        const QByteArray withFree = withChunkBefore(*ours, "data", free);
        // The last chunk now claims 10 bytes more than the file has.
        QTest::newRow("cut chunk") << withFree.first(withFree.size() - 10) << withFree.first(withFree.size() - 10);
        QTest::newRow("bytes after the last chunk") << withFree + "xyz" << withFree + "xyz";
        // Only −1 has a meaning among negative sizes; −2 must not be followed as a step backwards.
        QByteArray negative = withFree;
        qToBigEndian<qint64>(-2, negative.data() + chunkAt(negative, "free") + 4);
        QTest::newRow("size under -1") << negative << negative;
    }

    void withoutPadding()
    {
        QFETCH(QByteArray, input);
        QFETCH(QByteArray, expected);
        QCOMPARE(DictationAudio::withoutPadding(input), expected);
    }

    // Backups bring these bytes.
    void decodeRefuses_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        const std::optional<QByteArray> ours = DictationAudio::encode(tone(20000), Codec::aac(DictationAudio::bitRate));
        QVERIFY(ours);
        // The unchanged file must decode, so the refusals of its altered copies come from the
        // alterations.
        QVERIFY(DictationAudio::decode(*ours));
        PacketTable table = packetTable(*ours);
        QTest::newRow("nothing") << QByteArray();
        QTest::newRow("not audio") << QByteArray("caff but not really an audio file at all");
        // One more than a signed 32-bit count can hold: 2,147,483,648.
        table.valid = qint64(std::numeric_limits<qint32>::max()) + 1;
        QTest::newRow("valid frames past 2^31 - 1") << withPacketTable(*ours, table);
        // The packet table is left as it was, so its sizes add up to 20 bytes more than the data
        // chunk holds.
        QTest::newRow("packets past the data") << withDataCut(*ours, 20);
        // Read afresh, as the valid count was changed for an earlier row.
        table = packetTable(*ours);
        table.packets += 1000;
        QTest::newRow("more packets than the table") << withPacketTable(*ours, table);
        QTest::newRow("44.1 kHz") << withDescription(*ours, 44100, 1);
        QTest::newRow("two channels") << withDescription(*ours, 16000, 2);
        QTest::newRow("lossless at 44.1 kHz")
            << withDescription(*DictationAudio::encode(tone(5000), Codec::lossless()), 44100, 1);
        // These two rows are encoded at the rate or channel count they state, unlike the CAF rows
        // above, where only the description was changed.
        QTest::newRow("mpeg-4 at 44.1 kHz") << makeMpeg4(44100, 1, tone(44100, 44100));
        QTest::newRow("mpeg-4 in stereo") << makeMpeg4(16000, 2, tone(16000, 16000, 2));
    }

    void decodeRefuses()
    {
        QFETCH(QByteArray, bytes);
        QVERIFY(!DictationAudio::decode(bytes));
    }

    // The probe refuses all that decoding refuses from the file's start.
    void probeRefuses_data() { decodeRefuses_data(); }

    void probeRefuses()
    {
        QFETCH(QByteArray, bytes);
        QCOMPARE(DictationAudio::probe(bytes), std::nullopt);
    }

    void probeTellsTheLength_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<qint64>("frames");
        QTest::addColumn<qint64>("slack"); // how far the declared length may stray from the decoded one
        for (const int count : {1000, 48000, 84800}) {
            QTest::addRow("aac %d", count) << *DictationAudio::encode(tone(count), Codec::aac(DictationAudio::bitRate))
                                           << qint64(count) << qint64(0);
            QTest::addRow("lossless %d", count) << *DictationAudio::encode(tone(count), Codec::lossless())
                                                << qint64(count) << qint64(0);
        }
        // The slack is two packets of 1024 frames, room for encoder delay and a padded last
        // packet.
        QTest::newRow("mpeg-4") << makeMpeg4(16000, 1, tone(32000)) << qint64(32000) << qint64(2048);
        // Only the start is read: damage further on is the decoder's to find.
        const QByteArray whole = *DictationAudio::encode(tone(48000), Codec::aac(DictationAudio::bitRate));
        // Changes 1000 bytes that end 1000 before the file's end. The pattern depends on the
        // position alone, so each run damages the file alike.
        QByteArray scrambled = whole;
        for (qsizetype at = whole.size() - 2000; at < whole.size() - 1000; ++at)
            scrambled[at] = char(at * 7);
        QTest::newRow("scrambled near its end") << scrambled << qint64(48000) << qint64(0);
    }

    void probeTellsTheLength()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(qint64, frames);
        QFETCH(qint64, slack);
        const std::optional<DictationAudio::Probe> probed = DictationAudio::probe(bytes);
        QVERIFY(probed);
        QVERIFY2(std::abs(probed->frames - frames) <= slack, qPrintable(QString::number(probed->frames)));
    }

    void decodesMpeg4()
    {
        const QList<float> samples = tone(32000);
        const QByteArray mpeg4 = makeMpeg4(16000, 1, samples);
        // A box begins with a 4-byte size, so its type is at 4. This shows that the fixture is
        // MPEG-4 before the decoder is judged on it.
        QCOMPARE(mpeg4.sliced(4, 4), QByteArray("ftyp"));
        const std::optional<QList<float>> decoded = DictationAudio::decode(mpeg4);
        QVERIFY(decoded);
        QVERIFY2(std::abs(decoded->size() - samples.size()) <= 2048, qPrintable(QString::number(decoded->size())));
    }

    // Calls on several threads at once share nothing: each gives what it
    // gives alone.
    void concurrentCallsAgree()
    {
        const QList<float> samples = tone(20000);
        const std::optional<QByteArray> alone = DictationAudio::encode(samples, Codec::aac(DictationAudio::bitRate));
        QVERIFY(alone);
        const std::optional<QList<float>> decodedAlone = DictationAudio::decode(*alone);
        // Sized before the threads start, so each one writes to its own element and no list moves
        // meanwhile. Each round overwrites the last, so the third round's results are the ones
        // compared.
        std::vector<std::optional<QByteArray>> encoded(4);
        std::vector<std::optional<QList<float>>> decoded(4);
        std::vector<std::thread> threads;
        for (size_t i = 0; i < encoded.size(); ++i) {
            threads.emplace_back([&, i] {
                for (int round = 0; round < 3; ++round) {
                    encoded[i] = DictationAudio::encode(samples, Codec::aac(DictationAudio::bitRate));
                    decoded[i] = encoded[i] ? DictationAudio::decode(*encoded[i]) : std::nullopt;
                }
            });
        }
        for (std::thread& thread : threads)
            thread.join();
        for (size_t i = 0; i < encoded.size(); ++i) {
            QCOMPARE(encoded[i], alone);
            QCOMPARE(decoded[i], decodedAlone);
        }
    }

    void peaks_data()
    {
        QTest::addColumn<QList<float>>("samples");
        QTest::addColumn<int>("count");
        QTest::addColumn<QByteArray>("expected");

        // Buckets of 6 alternate loud and quiet; the 40 samples past 160 × 6
        // are full scale and must not show.
        QList<float> thousand(1000, 1.0f);
        QByteArray alternating;
        // A loud bucket has its single −0.5 in its last place, so a bucket's value must be the
        // largest magnitude in it, not an average or its first sample.
        for (int bucket = 0; bucket < 160; ++bucket) {
            for (int i = 0; i < 6; ++i)
                thousand[bucket * 6 + i] = bucket % 2 ? 0.01f : (i == 5 ? -0.5f : 0.0f);
            // The expected bytes fit 255 × (1 + dB / 50). 0.01 is −40 dB and gives 51; 0.5 is
            // about −6 dB and gives 224.
            alternating.append(char(bucket % 2 ? 51 : 224));
        }
        QTest::newRow("1000 samples in buckets of 6") << thousand << 160 << alternating;

        // Fewer samples than buckets gives one byte per sample instead of stretching to 160. Here
        // the last sample does show.
        QList<float> hundred(100, 0.1f);
        hundred[99] = 1.0f;
        QTest::newRow("100 samples give 100") << hundred << 160 << QByteArray(99, char(153)) + char(255);

        // On the same scale 0.1 is −20 dB and gives 153, or 0x99. Below −50 dB the value stops at
        // 0, and above full scale at 255, as 0.00001 and 2.0 show.
        QTest::newRow("levels") << QList<float>{0.5f, 0.1f, 0.01f, 0.0f, 0.00001f, -1.0f, 2.0f} << 7
                                << QByteArray("\xe0\x99\x33\x00\x00\xff\xff", 7);
        // A single bucket spans both samples, so the louder 0.5 decides. The next row puts the
        // loud one first.
        QTest::newRow("count 0 counts as 1") << QList<float>{0.1f, 0.5f} << 0 << QByteArray(1, char(224));
        QTest::newRow("negative count counts as 1") << QList<float>{0.5f, 0.1f} << -3 << QByteArray(1, char(224));
        QTest::newRow("no samples") << QList<float>() << 160 << QByteArray();
    }

    void peaks()
    {
        QFETCH(QList<float>, samples);
        QFETCH(int, count);
        QFETCH(QByteArray, expected);
        QCOMPARE(DictationAudio::peaks(samples, count), expected);
    }

    void isSilent_data()
    {
        QTest::addColumn<QList<float>>("samples");
        QTest::addColumn<bool>("silent");
        QTest::newRow("no samples") << QList<float>() << true;
        QTest::newRow("zeros") << QList<float>(512, 0.0f) << true;
        // The limit itself still counts as silent, on either side of zero; the next row is just
        // over it.
        QTest::newRow("exactly 0.000003") << QList<float>{0.0f, 0.000003f, -0.000003f} << true;
        QTest::newRow("just above") << QList<float>{0.0f, 0.0000031f} << false;
        // One loud sample after a second of zeros is enough, so the whole list has to be looked
        // at, and by magnitude, as the sample is negative.
        QTest::newRow("one sound at the end") << concatenated(QList<float>(16000, 0.0f), {-0.2f}) << false;
    }

    void isSilent()
    {
        QFETCH(QList<float>, samples);
        QFETCH(bool, silent);
        QCOMPARE(DictationAudio::isSilent(samples), silent);
    }

    void isLossless_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("lossless");
        const QByteArray alac = DictationAudio::encode(tone(100), Codec::lossless()).value_or(QByteArray());
        // The format code takes bytes 28 to 31, so 32 bytes are just enough to tell and 31 cut it
        // short.
        QTest::newRow("first 32 bytes") << alac.first(32) << true;
        QTest::newRow("first 31 bytes") << alac.first(31) << false;
        // The "alac" code is still at its place, but the first chunk is no longer a description,
        // so those bytes must not be taken for a format.
        QByteArray moved = alac;
        moved.replace(8, 4, "kuki");
        QTest::newRow("no desc first") << moved << false;
    }

    void isLossless()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, lossless);
        QCOMPARE(DictationAudio::isLossless(bytes), lossless);
    }
};

QTEST_GUILESS_MAIN(TestDictationAudio)
#include "TestDictationAudio.moc"
