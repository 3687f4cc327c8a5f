#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QString>

#include <memory>
#include <optional>
#include <string_view>

namespace pemzo {

struct DictationRecord;
class JsonText;
template<typename Value>
class TextBuffers;

// The statistics of one dictation: counts, times and labels, never its
// words. Field names are the JSON keys, written in this order; empty
// optionals are left out.
struct DictationStat {
    QString id{};                    // of the dictation record it was made from
    qint64 at = 0;                   // the record's creation, milliseconds since 1970
    int words = 0;                   // of the typed text
    double seconds = 0;              // of the recording
    std::optional<QString> mode{};   // the mode's name, without its note in brackets
    std::optional<QString> engine{}; // what polished it; none when nothing did
    std::optional<QString> app{};    // bundle or desktop-file id of the app dictated into
    std::optional<QString> appName{};
    bool failed = false;             // no text came of it
    std::optional<QString> model{};  // the voice model's label

    static inline const QString groq = QStringLiteral("Groq");
    static inline const QString thisComputer = QStringLiteral("This computer");

    bool operator==(const DictationStat&) const = default;

    // The statistics of a record; the seconds given, else the record's.
    [[nodiscard]] static DictationStat of(const DictationRecord& record,
                                          std::optional<double> seconds = std::nullopt);

    // Absent when `seconds` isn't finite, which JSON can't hold.
    [[nodiscard]] std::optional<QByteArray> toJson() const;
    // Absent when a required key is missing, null or mistyped, or an optional
    // one has the wrong type. Unknown keys are ignored.
    [[nodiscard]] static std::optional<DictationStat> fromJson(const QJsonValue& json);

    // Appends the JSON object to the text; false when it can't be written.
    bool write(JsonText& text) const;
};

// A voice-model version first seen in use on this computer.
struct ModelSeen {
    QString label{};               // as the voice-model updater shows it
    std::optional<QString> gain{}; // how much better than the stock model it measured
    qint64 firstSeen = 0;          // milliseconds since 1970

    bool operator==(const ModelSeen&) const = default;

    [[nodiscard]] QByteArray toJson() const;
    [[nodiscard]] static std::optional<ModelSeen> fromJson(const QJsonValue& json);

    bool write(JsonText& text) const;
};

// Compact JSON written in the order the caller gives: keys keep their order,
// as QJsonObject's sorted writer wouldn't.
class JsonText {
public:
    JsonText();
    // Writes into the buffer given, whose memory a text taken before left.
    explicit JsonText(QByteArray buffer);
    ~JsonText();

    void reserve(qsizetype bytes);
    void begin(char bracket);
    void end(char bracket);
    void key(std::string_view name);

    // The text; the writer starts again empty.
    QByteArray take();

    // For a writer of many values at once: room for `bytes` more (with a
    // comma first where one is due), then the end of what was written there.
    char* room(qsizetype bytes);
    void wrote(const char* end);
    // A text that recurs (a mode, an app) is escaped once: what was written
    // for the text in this buffer, or null; and keeping it. The buffers must
    // live as long as the writer.
    const QByteArray* written(const QString& label) const;
    void keep(const QString& label, const char* text, qsizetype length);

private:
    QByteArray m_out; // its first m_size bytes are the text
    qsizetype m_size = 0;
    bool m_first = true;
    std::unique_ptr<TextBuffers<QByteArray>> m_labels;
};

} // namespace pemzo
