/*
 * Calls into a speech library that is already loaded in this process, to read what it recorded and
 * to script what it answers next. The constructor attaches to the loaded copy; the methods then
 * look up a C function by name and call it, turning Qt and standard types into plain pointers and
 * counts. The script and the records live in the library, not in this object, so two controls of
 * one variant work on the same state.
 */
#include "Support/FakeSherpaControl.h"

#include <QFile>

#include <cmath>

#include <dlfcn.h>

#ifndef PEMZO_BUILD_DIR
#error "PEMZO_BUILD_DIR must name the build folder"
#endif

namespace pemzo::test {

QString FakeSherpaControl::folder(const QString& variant)
{
    return QStringLiteral(PEMZO_BUILD_DIR "/Tests/Support/FakeSherpa/") + variant;
}

FakeSherpaControl::FakeSherpaControl(const QString& variant)
{
    const QByteArray path = QFile::encodeName(folder(variant) + QStringLiteral("/libsherpa-onnx-c-api.so"));
    // RTLD_NOLOAD gives a handle only when this library is loaded already, and null otherwise.
    // Loading it here instead would let a test script a copy that nothing else has opened.
    m_handle = dlopen(path.constData(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
}

// Function must match the exported C signature, since the cast checks nothing. A null handle and a
// missing symbol both end in qFatal, so callers use the result without a null check.
template <typename Function>
Function FakeSherpaControl::resolve(const char* name) const
{
    auto function = reinterpret_cast<Function>(m_handle ? dlsym(m_handle, name) : nullptr);
    if (!function)
        qFatal("the fake speech library isn't open here, or lacks %s", name);
    return function;
}

QMap<QString, QString> FakeSherpaControl::record(const QString& kind) const
{
    const auto record = resolve<const char* (*)(const char*)>("FakeSherpaRecord");
    QMap<QString, QString> fields;
    // Each line is cut at its first equals sign, so a value may hold more of them: a=b=c gives the
    // key a and the value b=c.
    for (const QString& line : QString::fromUtf8(record(kind.toUtf8().constData())).split(u'\n', Qt::SkipEmptyParts)) {
        const qsizetype equals = line.indexOf(u'=');
        fields.insert(line.left(equals), line.mid(equals + 1));
    }
    return fields;
}

int64_t FakeSherpaControl::count(const QString& what) const
{
    return resolve<int64_t (*)(const char*)>("FakeSherpaCount")(what.toUtf8().constData());
}

QString FakeSherpaControl::denoiseChunks() const
{
    return QString::fromUtf8(resolve<const char* (*)()>("FakeSherpaDenoiseChunks")());
}

void FakeSherpaControl::reset() const
{
    resolve<void (*)()>("FakeSherpaReset")();
}

void FakeSherpaControl::refuse(bool refuse) const
{
    resolve<void (*)(int32_t)>("FakeSherpaRefuse")(refuse ? 1 : 0);
}

void FakeSherpaControl::setSpeechNow(bool speech) const
{
    resolve<void (*)(int32_t)>("FakeSherpaSetSpeechNow")(speech ? 1 : 0);
}

void FakeSherpaControl::scriptResult(const QString& text, const QStringList& tokens,
                                     const std::vector<float>* timestamps, int flags) const
{
    // bytes owns the UTF-8 text and pointers only refers into it, so both have to live until the
    // call returns.
    std::vector<QByteArray> bytes;
    std::vector<const char*> pointers;
    for (const QString& token : tokens)
        bytes.push_back(token.toUtf8());
    for (const QByteArray& token : bytes)
        pointers.push_back(token.constData());
    const QByteArray utf8 = text.toUtf8();
    // Only the token count is passed, so a timestamps vector needs at least one time per token.
    resolve<void (*)(const char*, const char* const*, const float*, int32_t, int32_t)>("FakeSherpaScriptResult")(
        utf8.constData(), pointers.data(), timestamps ? timestamps->data() : nullptr, int32_t(pointers.size()),
        flags);
}

void FakeSherpaControl::pushSegment(int32_t start, const std::vector<float>& samples) const
{
    resolve<void (*)(int32_t, const float*, int32_t)>("FakeSherpaPushSegment")(start, samples.data(),
                                                                                int32_t(samples.size()));
}

void FakeSherpaControl::setFrameShift(int32_t shift) const
{
    resolve<void (*)(int32_t)>("FakeSherpaSetFrameShift")(shift);
}

void FakeSherpaControl::setFlushSamples(int32_t n) const
{
    resolve<void (*)(int32_t)>("FakeSherpaSetFlushSamples")(n);
}

void FakeSherpaControl::scriptSegment(int64_t readyAt, int32_t start, int32_t length) const
{
    resolve<void (*)(int64_t, int32_t, int32_t)>("FakeSherpaScriptSegment")(readyAt, start, length);
}

void FakeSherpaControl::scriptSpeech(const std::vector<bool>& perFrame) const
{
    // A vector of bool has no data() to pass on, so its flags are copied to one byte each.
    const std::vector<uint8_t> flags(perFrame.begin(), perFrame.end());
    resolve<void (*)(const uint8_t*, int32_t)>("FakeSherpaScriptSpeech")(flags.data(), int32_t(flags.size()));
}

std::vector<float> FakeSherpaControl::lastVadFrame() const
{
    const auto lastFrame = resolve<int32_t (*)(float*, int32_t)>("FakeSherpaVadLastFrame");
    // The first call passes no buffer and asks only for the frame's size; the second fills a
    // buffer of that size.
    std::vector<float> frame(size_t(lastFrame(nullptr, 0)));
    lastFrame(frame.data(), int32_t(frame.size()));
    return frame;
}

void FakeSherpaControl::scriptPiece(float peak, const QString& text) const
{
    resolve<void (*)(float, const char*)>("FakeSherpaScriptPiece")(peak, text.toUtf8().constData());
}

void FakeSherpaControl::holdPiece(float peak, bool hold) const
{
    resolve<void (*)(float, int32_t)>("FakeSherpaHoldPiece")(peak, hold ? 1 : 0);
}

int64_t FakeSherpaControl::decodedPieces(float peak) const
{
    // The key is the peak in whole hundredths. Rounding matters because 0.29f times 100 falls just
    // under 29: lround gives decoded:29, where a plain cast would give 28.
    return count(QStringLiteral("decoded:") + QString::number(std::lround(double(peak) * 100)));
}

int64_t FakeSherpaControl::startedPieces(float peak) const
{
    return count(QStringLiteral("started:") + QString::number(std::lround(double(peak) * 100)));
}

} // namespace pemzo::test
