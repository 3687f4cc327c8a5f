#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace pemzo {

// One kept dictation. The first 13 fields, in order, are the record's
// initializer (`DictationRecord{id, text, heard, ..., peaks}`); `input` starts
// empty and is set afterwards. Field names are the JSON keys.
struct DictationRecord {
    QString id{};                      // a lower-case UUID; also names the recording and spool
    QString text{};                    // as typed; empty in a recovered placeholder
    std::optional<QString> heard{};    // before polishing, when it differs from text
    std::optional<QString> app{};      // where the text went
    std::optional<QString> appName{};
    qint64 created = 0;                // milliseconds since 1970
    double seconds = 0;
    std::optional<QString> mode{};
    std::optional<QString> model{};
    std::optional<QString> polishedBy{};
    std::optional<QString> error{};    // why it failed, or what is left to do
    std::optional<QString> audio{};    // file name in the recordings folder
    std::optional<QByteArray> peaks{}; // one byte per waveform bar
    std::optional<QString> input{};    // the audio input; "recovered" for a placeholder

    bool operator==(const DictationRecord&) const = default;

    // Runs between Unicode white space, line breaks included.
    [[nodiscard]] int words() const;
    // An error and no text.
    [[nodiscard]] bool failed() const;
    // What was heard, else what was typed.
    [[nodiscard]] QString raw() const;

    // Empty optionals are left out, never null. Absent when `seconds` isn't finite.
    [[nodiscard]] std::optional<QJsonObject> toJson() const;
    // Absent when a required key is missing, null or mistyped, when an
    // optional one has the wrong type, "created" has a fraction or a peak
    // lies outside 0 to 255. Unknown keys are ignored.
    [[nodiscard]] static std::optional<DictationRecord> fromJson(const QJsonObject& json);
    // The same answer as fromJson over the parsed text, faster for the
    // compact form toJson's object is written in (the history's rows).
    [[nodiscard]] static std::optional<DictationRecord> fromJsonText(const QByteArray& utf8);
};

// Reads records from their JSON text one after another, each as fromJsonText
// does. A text that repeats from one record to the next (the app, the model,
// the input) is shared, not made again. One reader per thread.
class DictationRecordReader {
public:
    // Overwrites `into`; false when the text is no record.
    [[nodiscard]] bool read(const QByteArray& utf8, DictationRecord& into);

private:
    static constexpr int sharedFields = 9; // the optional texts
    QByteArray m_lastRaw[sharedFields];
    QString m_lastText[sharedFields];
};

} // namespace pemzo
