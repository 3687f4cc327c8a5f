#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

namespace pemzo::test {

// Drives a FakeSherpa library (Tests/Support/FakeSherpa) that the binding
// opened: what it recorded, how often it was called, and what it answers.
class FakeSherpaControl {
public:
    // The variants, each built as "libsherpa-onnx-c-api.so" in its own folder.
    static QString folder(const QString& variant);

    // Attaches to the variant's library already opened in this process.
    explicit FakeSherpaControl(const QString& variant);

    bool attached() const { return m_handle != nullptr; }

    // "recognizer", "vad" or "denoiser": the last record's fields, texts quoted
    // (null unquoted), numbers as %g.
    QMap<QString, QString> record(const QString& kind) const;
    int64_t count(const QString& what) const;
    // The sample counts the denoiser was run with, then "flush", comma-separated.
    QString denoiseChunks() const;

    void reset() const;
    void refuse(bool refuse) const;
    void setSpeechNow(bool speech) const;
    enum ResultFlag { nullStream = 1, nullResult = 2, nullText = 4 };
    void scriptResult(const QString& text, const QStringList& tokens, const std::vector<float>* timestamps,
                      int flags = 0) const;
    void pushSegment(int32_t start, const std::vector<float>& samples) const;
    void setFrameShift(int32_t shift) const;
    void setFlushSamples(int32_t n) const;

    // The detector: a segment of `length` samples from `start` that it
    // finishes once it has been fed `readyAt` samples (negative: at the
    // flush); its speech answer after each frame, one flag per frame fed
    // (past the last flag, setSpeechNow's answer); the frame it got last.
    void scriptSegment(int64_t readyAt, int32_t start, int32_t length) const;
    void scriptSpeech(const std::vector<bool>& perFrame) const;
    std::vector<float> lastVadFrame() const;

    // The recognizer tells pieces apart by their loudest sample, to the
    // hundredth: such a piece decodes to `text`, one word-start token per
    // word timed where the piece first comes near that peak. While held,
    // decoding it waits.
    void scriptPiece(float peak, const QString& text) const;
    void holdPiece(float peak, bool hold) const;
    int64_t decodedPieces(float peak) const;
    // Decodes of such pieces begun, held ones included.
    int64_t startedPieces(float peak) const;

private:
    template <typename Function>
    Function resolve(const char* name) const;

    void* m_handle = nullptr;
};

} // namespace pemzo::test
