#pragma once

#include "PemzoVoice/Transcription/FileTranscriber.h"
#include "PemzoVoice/Transcription/OfflineTranscriber.h"

#include <QString>
#include <QUrl>

#include <QCoroTask>

#include <exception>
#include <functional>
#include <optional>
#include <utility>

namespace pemzo {

// The one way the application transcribes a file: the file transcriber
// over the engine functions the controller hands in. Runs on the main thread.
struct TranscriptionRunner {
    struct Events {
        // Each step, in order.
        std::function<void(const FileTranscriber::Step&)> step;
        // The voice model's label, once its engine has loaded.
        std::function<void(const QString&)> model = [](const QString&) {};
        // Seconds of audio reached; from any thread.
        OfflineTranscriber::Progress progress;
        // Polled from any thread; true stops the run.
        OfflineTranscriber::CancelTest cancelled;
    };

    struct Output {
        OfflineTranscriber::Result result;
        // The label the engine's load gave.
        QString model;
        // The decoders that ran.
        int workers = 1;

        bool operator==(const Output&) const = default;
    };

    // Loads and holds the current model's engine; gives it with the model's label.
    using Load = std::function<QCoro::Task<std::pair<FileTranscriber::Engine, QString>>()>;
    using Extra = std::function<FileTranscriber::Engine(int number)>;

    // Throws what readable() makes of a failure.
    std::function<QCoro::Task<Output>(QUrl url, Events events)> run;

    // `release` ends the hold `load` took; `workers` says how many decoders
    // a file may use, asked once a run.
    static TranscriptionRunner engine(Load load, std::function<void()> release, std::optional<Extra> extra,
                                      std::function<int()> workers);
    // Fails every file: the speech engine is missing.
    static TranscriptionRunner unavailable();

    // FFmpeg's errors as the file reader's problem, with a reason that reads
    // inside its sentence; any other error as it is.
    static std::exception_ptr readable(std::exception_ptr error);
};

} // namespace pemzo
