#pragma once

#include "PemzoVoice/Engine/SherpaRecords.h"
#include "PemzoVoice/VoiceLog.h"

#include <QString>
#include <QStringList>

#include <exception>
#include <memory>

namespace pemzo {

// The speech library, found and opened at run time and resolved into a table
// of its C functions, once per process. Nothing links the library, so the
// rest of the program works without it and the voice features say why.
class Sherpa final {
    Q_DISABLE_COPY(Sherpa)
public:
    static constexpr const char* libraryName = "libsherpa-onnx-c-api.so";
    // The release whose record layouts the binding declares; no other loads.
    static constexpr const char* expectedVersion = "1.13.8";

    struct LoadError : std::exception {
        enum Kind { notFound, missingSymbol, versionMismatch };

        static LoadError notFoundIn(const QStringList& folders);
        static LoadError missing(const QString& symbol);
        static LoadError mismatch(const QString& version);

        Kind kind = notFound;
        QStringList folders; // notFound: the folders searched
        QString symbol;      // missingSymbol: the function missing
        QString version;     // versionMismatch: the version the library reported

        QString description() const;
        const char* what() const noexcept override;
        bool operator==(const LoadError& other) const
        {
            return kind == other.kind && folders == other.folders && symbol == other.symbol
                && version == other.version;
        }

    private:
        mutable QByteArray m_what;
    };

    // The process-wide binding: loaded by the first call, which computes the
    // folders with the extra ones first; that result, binding or error, is
    // returned by every later call, whose extra folders are ignored. After
    // closeUnused() the next call loads it again from the same folders.
    static std::shared_ptr<const Sherpa> shared(const QStringList& extra = {});
    // The process-wide binding is loaded.
    static bool isLoaded();
    // Closes the process-wide binding's library when nothing holds the
    // binding but the process (no recognizer, detector or denoiser made from
    // it, so no call into it either); true when it closed. The runtime under
    // it stays mapped while a thread that decoded with it still runs.
    static bool closeUnused();

    // The extra folders, then PEMZO_SHERPA_LIB when set, then "lib" beside
    // the executable when it exists.
    static QStringList searchPaths(const QStringList& extra = {});

    // The first folder's library file that looks loadable (a shared object
    // the loader would try), without opening it: what a start can tell
    // cheaply. Throws LoadError (notFound).
    static QString find(const QStringList& folders);

    // Opens the first folder's library that the loader accepts, uncached.
    // Throws LoadError.
    static std::shared_ptr<const Sherpa> load(const QStringList& folders);

    sherpa_c::CreateRecognizer createRecognizer = nullptr;
    sherpa_c::DestroyRecognizer destroyRecognizer = nullptr;
    sherpa_c::CreateStream createStream = nullptr;
    sherpa_c::DestroyStream destroyStream = nullptr;
    sherpa_c::AcceptWaveform acceptWaveform = nullptr;
    sherpa_c::DecodeStream decodeStream = nullptr;
    sherpa_c::GetResult getResult = nullptr;
    sherpa_c::DestroyResult destroyResult = nullptr;
    sherpa_c::CreateVad createVad = nullptr;
    sherpa_c::DestroyVad destroyVad = nullptr;
    sherpa_c::VadAccept vadAccept = nullptr;
    sherpa_c::VadQuery vadEmpty = nullptr;
    sherpa_c::VadQuery vadDetected = nullptr;
    sherpa_c::VadAction vadPop = nullptr;
    sherpa_c::VadFront vadFront = nullptr;
    sherpa_c::VadAction vadFlush = nullptr;
    sherpa_c::DestroySegment destroySegment = nullptr;
    // The denoiser's functions are optional: absent ones stay null.
    sherpa_c::CreateDenoiser createDenoiser = nullptr;
    sherpa_c::DestroyDenoiser destroyDenoiser = nullptr;
    sherpa_c::Denoise denoise = nullptr;
    sherpa_c::DenoiseFlush denoiseFlush = nullptr;
    sherpa_c::DestroyDenoised destroyDenoised = nullptr;
    sherpa_c::DenoiserFrameShift denoiserFrameShift = nullptr;

    QString version;
    QString path;

    // Runs a call into the library. Its C++ inside can throw through the C
    // functions (a model file it can't parse, a failed inference); such a call
    // gives the empty value rather than unwinding into the program.
    template <typename Call>
    static auto guarded(const char* what, Call call) noexcept -> decltype(call())
    {
        try {
            return call();
        } catch (const std::exception& error) {
            qCWarning(voiceLog) << "speech library:" << what << "failed:" << error.what();
        } catch (...) {
            qCWarning(voiceLog) << "speech library:" << what << "failed";
        }
        return decltype(call()){};
    }

private:
    Sherpa() = default;

    void* m_handle = nullptr;
};

} // namespace pemzo
