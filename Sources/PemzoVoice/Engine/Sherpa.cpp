/*
 * Opens the speech library with dlopen, fills a table of its C functions and refuses any release
 * but the expected one. The shared binding goes from the search folders through load() into a
 * process-wide slot that keeps either the table or the error, and every access to that slot takes
 * one lock. Callers hold the table through shared pointers, and their count tells closeUnused()
 * whether the library can go. Destroying a table doesn't close its library: that takes the
 * explicit dlclose in closeUnused(). The folders outlive a close, so a later call can load again.
 */
#include "PemzoVoice/Engine/Sherpa.h"

#include "PemzoPlatform/Settings/BundleInfo.h"
#include "PemzoVoice/VoiceLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>

#include <dlfcn.h>

#include <optional>
#include <variant>

namespace pemzo {

namespace {

const QString noVersion = QStringLiteral("?");

// The cast takes its type from the table field, so a field declared with the wrong signature still
// resolves and only goes wrong when called. A missing name throws out of load(), which ends the
// folder search.
template <typename Function>
void resolveRequired(void* handle, const char* name, Function& field)
{
    field = reinterpret_cast<Function>(dlsym(handle, name));
    if (!field)
        throw Sherpa::LoadError::missing(QString::fromLatin1(name));
}

// A missing name leaves the field null, and that null is how callers learn the function is absent:
// they must test it before calling.
template <typename Function>
void resolveOptional(void* handle, const char* name, Function& field)
{
    field = reinterpret_cast<Function>(dlsym(handle, name));
}

} // namespace

Sherpa::LoadError Sherpa::LoadError::notFoundIn(const QStringList& folders)
{
    LoadError error;
    error.kind = notFound;
    error.folders = folders;
    return error;
}

Sherpa::LoadError Sherpa::LoadError::missing(const QString& symbol)
{
    LoadError error;
    error.kind = missingSymbol;
    error.symbol = symbol;
    return error;
}

Sherpa::LoadError Sherpa::LoadError::mismatch(const QString& version)
{
    LoadError error;
    error.kind = versionMismatch;
    error.version = version;
    return error;
}

QString Sherpa::LoadError::description() const
{
    switch (kind) {
    case notFound:
        return QStringLiteral("The speech engine (sherpa-onnx) isn't installed with the app.");
    case missingSymbol:
        return QStringLiteral("The speech engine is incomplete (") + symbol + QStringLiteral(").");
    case versionMismatch:
        return QStringLiteral("The speech engine (sherpa-onnx ") + version
            + QStringLiteral(") doesn't match this build (") + QString::fromLatin1(expectedVersion)
            + QStringLiteral(").");
    }
    return {};
}

// The returned pointer needs storage that outlives the call, so the text is kept in the error
// object. It holds until what() is called again on the same object or the object is destroyed.
const char* Sherpa::LoadError::what() const noexcept
{
    m_what = description().toUtf8();
    return m_what.constData();
}

// Order is precedence: find() and load() both stop at the first folder that suits them, so an
// extra folder wins over the environment variable, and that over the app's own folder.
QStringList Sherpa::searchPaths(const QStringList& extra)
{
    QStringList folders = extra;
    if (qEnvironmentVariableIsSet("PEMZO_SHERPA_LIB"))
        folders.append(qEnvironmentVariable("PEMZO_SHERPA_LIB"));
    if (const auto frameworks = BundleInfo::privateFrameworksFolder())
        folders.append(*frameworks);
    return folders;
}

QString Sherpa::find(const QStringList& folders)
{
    for (const QString& folder : folders) {
        const QString path = QDir(folder).filePath(QString::fromLatin1(libraryName));
        QFile file(path);
        // Four bytes are enough to tell an ELF file from a text stub or an empty file. The literal
        // is split because "\x7fELF" would take the E as another hex digit of the escape.
        if (file.open(QIODevice::ReadOnly) && file.read(4) == QByteArray("\x7f" "ELF", 4))
            return path;
    }
    throw LoadError::notFoundIn(folders);
}

// A folder without the file, or whose file the loader refuses, passes the search on to the next
// one. A library that opens but lacks a required function or reports another version ends it with
// that error, even if a later folder holds a good one.
std::shared_ptr<const Sherpa> Sherpa::load(const QStringList& folders)
{
    for (const QString& folder : folders) {
        const QString path = QDir(folder).filePath(QString::fromLatin1(libraryName));
        if (!QFileInfo::exists(path))
            continue;
        // A library that turns out incomplete or of another version stays
        // open: only a binding that loaded whole is ever closed.
        void* handle = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            qCInfo(voiceLog) << "speech library: the loader refused" << path << dlerror();
            continue;
        }

        // The constructor is private, so std::make_shared can't reach it.
        std::shared_ptr<Sherpa> sherpa(new Sherpa);
        sherpa->m_handle = handle;
        resolveRequired(handle, "SherpaOnnxCreateOfflineRecognizer", sherpa->createRecognizer);
        resolveRequired(handle, "SherpaOnnxDestroyOfflineRecognizer", sherpa->destroyRecognizer);
        resolveRequired(handle, "SherpaOnnxCreateOfflineStream", sherpa->createStream);
        resolveRequired(handle, "SherpaOnnxDestroyOfflineStream", sherpa->destroyStream);
        resolveRequired(handle, "SherpaOnnxAcceptWaveformOffline", sherpa->acceptWaveform);
        resolveRequired(handle, "SherpaOnnxDecodeOfflineStream", sherpa->decodeStream);
        resolveRequired(handle, "SherpaOnnxGetOfflineStreamResult", sherpa->getResult);
        resolveRequired(handle, "SherpaOnnxDestroyOfflineRecognizerResult", sherpa->destroyResult);
        resolveRequired(handle, "SherpaOnnxCreateVoiceActivityDetector", sherpa->createVad);
        resolveRequired(handle, "SherpaOnnxDestroyVoiceActivityDetector", sherpa->destroyVad);
        resolveRequired(handle, "SherpaOnnxVoiceActivityDetectorAcceptWaveform", sherpa->vadAccept);
        resolveRequired(handle, "SherpaOnnxVoiceActivityDetectorEmpty", sherpa->vadEmpty);
        resolveRequired(handle, "SherpaOnnxVoiceActivityDetectorDetected", sherpa->vadDetected);
        resolveRequired(handle, "SherpaOnnxVoiceActivityDetectorPop", sherpa->vadPop);
        resolveRequired(handle, "SherpaOnnxVoiceActivityDetectorFront", sherpa->vadFront);
        resolveRequired(handle, "SherpaOnnxVoiceActivityDetectorFlush", sherpa->vadFlush);
        resolveRequired(handle, "SherpaOnnxDestroySpeechSegment", sherpa->destroySegment);
        resolveOptional(handle, "SherpaOnnxCreateOnlineSpeechDenoiser", sherpa->createDenoiser);
        resolveOptional(handle, "SherpaOnnxDestroyOnlineSpeechDenoiser", sherpa->destroyDenoiser);
        resolveOptional(handle, "SherpaOnnxOnlineSpeechDenoiserRun", sherpa->denoise);
        resolveOptional(handle, "SherpaOnnxOnlineSpeechDenoiserFlush", sherpa->denoiseFlush);
        resolveOptional(handle, "SherpaOnnxDestroyDenoisedAudio", sherpa->destroyDenoised);
        resolveOptional(handle, "SherpaOnnxOnlineSpeechDenoiserGetFrameShiftInSamples",
                        sherpa->denoiserFrameShift);
        sherpa_c::VersionString versionString = nullptr;
        // Asked for last, so a library that lacks one of the required functions above is reported
        // as incomplete, whatever its version.
        resolveRequired(handle, "SherpaOnnxGetVersionStr", versionString);

        const char* reported = versionString();
        // A null version becomes "?", which can't equal the expected version, so such a library is
        // refused as a mismatch.
        sherpa->version = reported ? QString::fromUtf8(reported) : noVersion;
        sherpa->path = path;
        // The records above are laid out for one release; any other could
        // read them differently, so it is refused rather than fed.
        if (sherpa->version != QLatin1String(expectedVersion))
            throw LoadError::mismatch(sherpa->version);
        return sherpa;
    }
    throw LoadError::notFoundIn(folders);
}

namespace {

// Guards both variables below. It is held through a whole load or close, so no caller sees a
// half-finished change.
QMutex sharedLock;
// Empty means not tried yet or closed since; otherwise it holds the binding or the error of the
// attempt. An error stays for the life of the process, because closeUnused() resets only a
// binding.
std::optional<std::variant<std::shared_ptr<const Sherpa>, Sherpa::LoadError>> sharedBinding;
// The folders of the first call, searched again by a load after a close.
std::optional<QStringList> sharedFolders;

} // namespace

// A remembered error counts as not loaded, and asking never starts a load.
bool Sherpa::isLoaded()
{
    QMutexLocker locker(&sharedLock);
    return sharedBinding && std::holds_alternative<std::shared_ptr<const Sherpa>>(*sharedBinding);
}

std::shared_ptr<const Sherpa> Sherpa::shared(const QStringList& extra)
{
    // Callers that arrive during the first load wait here, then get its outcome instead of opening
    // the library a second time.
    QMutexLocker locker(&sharedLock);
    if (!sharedBinding) {
        if (!sharedFolders)
            sharedFolders = searchPaths(extra);
        try {
            sharedBinding = load(*sharedFolders);
            qCInfo(voiceLog) << "speech library: loaded" << std::get<0>(*sharedBinding)->path;
        } catch (const LoadError& error) {
            // Kept so that later calls throw the same error without searching the folders again.
            sharedBinding = error;
            qCWarning(voiceLog) << "speech library:" << error.description();
        }
    }
    if (const auto* error = std::get_if<LoadError>(&*sharedBinding))
        throw *error;
    return std::get<0>(*sharedBinding);
}

bool Sherpa::closeUnused()
{
    QMutexLocker locker(&sharedLock);
    // Null both when nothing was tried and when the slot holds an error; neither has anything to
    // close.
    const auto* loaded = sharedBinding ? std::get_if<std::shared_ptr<const Sherpa>>(&*sharedBinding) : nullptr;
    // Every holder got its copy from here under the lock, so a count of one
    // can't rise while it is held.
    if (!loaded || loaded->use_count() != 1)
        return false;
    // Both are copied out first, because the reset below destroys the object that holds them.
    void* handle = (*loaded)->m_handle;
    const QString path = (*loaded)->path;
    // The table goes before the library does, so no function pointer into unmapped code can be
    // handed out. The next shared() finds the slot empty and loads again.
    sharedBinding.reset();
    if (dlclose(handle) != 0)
        qCWarning(voiceLog) << "speech library: closing" << path << "failed:" << dlerror();
    // Asked without loading: a handle means it is still mapped.
    if (void* runtime = dlopen("libonnxruntime.so", RTLD_LAZY | RTLD_NOLOAD)) {
        // A successful dlopen adds a reference even with RTLD_NOLOAD, so it is given back;
        // otherwise this check would itself keep the runtime mapped.
        dlclose(runtime);
        qCInfo(voiceLog) << "speech library: closed" << path << "(its runtime stays while a thread that used it runs)";
    } else {
        qCInfo(voiceLog) << "speech library: closed" << path;
    }
    return true;
}

} // namespace pemzo
