#pragma once

#include "PemzoVoice/Engine/Sherpa.h"
#include "PemzoVoice/Transcription/CloudFile.h"
#include "PemzoVoice/Transcription/OfflineTranscriber.h"

#include <QString>
#include <QUrl>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace pemzo {

class VoiceEngine;

// One audio or video file to a timed transcript: brings a cloud file here,
// opens its sound, borrows the speech engine, cuts the sound into speech
// pieces and decodes them on one or several decoders, then gives the engine
// back. Called on the main thread; the blocking work runs on the thread
// pool, the decoders on threads of their own.
namespace FileTranscriber {

struct Step {
    enum class Kind { downloading, opening, loadingModel, transcribing };

    Kind kind = Kind::opening;
    // downloading: where from, the file's bytes (0 when it can't be
    // examined), and the bytes read so far when they can be counted.
    QString from;
    qint64 size = 0;
    std::optional<qint64> got;
    // transcribing: the decoders, and the file's seconds (0 when unknown).
    int workers = 0;
    double duration = 0;

    static Step downloading(QString from, qint64 size, std::optional<qint64> got) { return {Kind::downloading, std::move(from), size, got, 0, 0}; }
    static Step opening() { return {Kind::opening, {}, 0, std::nullopt, 0, 0}; }
    static Step loadingModel() { return {Kind::loadingModel, {}, 0, std::nullopt, 0, 0}; }
    static Step transcribing(int workers, double duration) { return {Kind::transcribing, {}, 0, std::nullopt, workers, duration}; }

    bool operator==(const Step& other) const = default;
};

inline const QString fromICloud = QStringLiteral("iCloud");
inline const QString fromItsCloud = QStringLiteral("its cloud");

// Called on the main thread, in order: downloading (only for a cloud file,
// maybe several times), opening, loadingModel, transcribing.
using StepReport = std::function<void(const Step&)>;
using Engine = std::shared_ptr<const VoiceEngine>;

struct Engines {
    // Loads or borrows the engine the first decoder uses.
    std::function<QCoro::Task<Engine>()> load;
    // Gives that engine back: called exactly once after load succeeded.
    std::function<void()> release;
    // One more engine for decoder `number` (from 1), on that decoder's
    // thread; none: a single decoder.
    std::optional<std::function<Engine(int number)>> extra;
};

// A file known to be shorter than this (seconds) gets one decoder.
inline constexpr double parallelFrom = 120.0;

// The detector of a file run; longer stretches of speech are cut.
inline constexpr float vadThreshold = 0.45f;
inline constexpr float vadMinSilence = 0.45f;
inline constexpr float vadMinSpeech = 0.2f;
inline constexpr float vadMaxSpeech = 12;
inline constexpr float vadBufferSeconds = 120;

// An iCloud download is looked at once in this many checks for a cancel.
inline constexpr int iCloudChecksPerRead = 4;
inline constexpr int iCloudCheckMilliseconds = 250;
// The most often a provider's fetch is reported.
inline constexpr int fetchReportMilliseconds = 500;

// Where a run finds the detector's model, the speech library and the files'
// cloud state; tests replace them.
struct Resources {
    std::function<std::optional<QString>()> vadModel;
    // Throws Sherpa::LoadError.
    std::function<std::shared_ptr<const Sherpa>()> sherpa;
    std::shared_ptr<const CloudFile::Probe> cloud;

    static Resources standard();
};

// Throws the errors of bringHere, of AudioFileReader::open and of load as
// they are; AudioFileReader::Problem::unreadable("the speech engine is
// missing") without the detector's model; Sherpa::LoadError;
// OfflineRecognizer::Failure when the library makes no detector; the errors
// of decoding; and OfflineTranscriber::Cancelled once `cancelled` is true.
// `progress` (seconds of audio) and `cancelled` are called from other threads.
QCoro::Task<OfflineTranscriber::Result> transcribe(QUrl url, int workers, Engines engines, bool cleanUp,
                                                   StepReport step, OfflineTranscriber::Progress progress,
                                                   OfflineTranscriber::CancelTest cancelled,
                                                   Resources resources = Resources::standard());

// Returns once the file's contents are here. Throws the cloud's and the
// file's errors, and OfflineTranscriber::Cancelled.
QCoro::Task<void> bringHere(QUrl url, StepReport step, OfflineTranscriber::CancelTest cancelled,
                            std::shared_ptr<const CloudFile::Probe> cloud = CloudFile::system());

} // namespace FileTranscriber

} // namespace pemzo
