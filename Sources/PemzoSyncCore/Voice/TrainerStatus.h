#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace pemzo {

// What the trainer of the user's voice versions reports, as it travels in
// JSON. Reading is tolerant key by key: a missing, null or mistyped value
// gives the field's default (a list is taken whole or not at all), and only a
// top level that is no object fails. Writing keeps the fields' order and
// leaves absent optionals out.
struct TrainerStatus {
    struct State {
        std::optional<QString> phase;
        bool operator==(const State&) const = default;
    };

    struct Measure {
        QString label; // carried
        double before = 0; // the base model's error rate on the test
        double after = 0; // this version's
        qint64 words = 0; // carried
        std::optional<double> original; // the stock model's
        bool operator==(const Measure&) const = default;
    };

    struct Uploaded {
        QString key; // the version's storage key, and its folder's name here
        qint64 bytes = 0; // of its sealed files
        bool operator==(const Uploaded&) const = default;
    };

    struct ModelReport {
        QString version;
        QString name; // carried; the user's names come from VoiceModelNames
        QString base; // what the version was trained from
        qint64 created = 0; // carried
        bool shipped = false; // carried
        QList<Measure> results; // only the first is read
        std::optional<Uploaded> uploaded;
        bool operator==(const ModelReport&) const = default;

        // The share of the original model's mistakes this version saves, by
        // its first measure; may be 0 or below.
        std::optional<double> gainOverOriginal() const;
    };

    qint64 updated = 0; // carried
    std::optional<QString> current; // the version the trainer offers
    QList<ModelReport> models;
    std::optional<State> state;

    bool operator==(const TrainerStatus&) const = default;

    // The phases of a training under way.
    static const QStringList trainingPhases;
    bool training() const;
    // The first report of the current version whose files are uploaded.
    std::optional<ModelReport> currentModel() const;

    QByteArray toJson() const;
    static std::optional<TrainerStatus> fromJson(const QByteArray& json);
};

} // namespace pemzo
