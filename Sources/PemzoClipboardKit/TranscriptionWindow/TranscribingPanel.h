#pragma once

#include "PemzoClipboardKit/Transcription/TranscriptionJob.h"

#include <QString>
#include <QWidget>

#include <memory>
#include <optional>

namespace pemzo {

class Clock;
class DivuButton;
class DivuText;
class ScheduledWork;
class Scheduler;

// A reader window while its file is fetched, opened and transcribed: what
// happens now, how far it has got, and the button that stops it.
class TranscribingPanel final : public QWidget {
    Q_OBJECT
public:
    // What the panel shows of the job.
    struct Facts {
        TranscriptionJob::Phase::Kind phase = TranscriptionJob::Phase::Kind::opening;
        QString downloadFrom;
        qint64 fileBytes = 0;
        std::optional<qint64> downloaded;
        // Milliseconds since 1970.
        qint64 downloadStarted = 0;
        double done = 0;
        double duration = 0;
        std::optional<QString> timeLeft;
        int workers = 1;

        static Facts of(const TranscriptionJob& job);
    };

    static inline const QString openingTitle = QStringLiteral("Opening the file");
    static inline const QString loadingTitle = QStringLiteral("Loading your voice model");
    static inline const QString transcribingTitle = QStringLiteral("Transcribing");
    static inline const QString cancelTitle = QStringLiteral("Cancel");
    static inline const QString cloudNote = QStringLiteral(
        "Your computer doesn't tell other apps how far an iCloud download has got. Transcribing starts as soon as "
        "the file is here.");
    static inline const QString lockNote = QStringLiteral("On this computer with your voice model. Nothing leaves it.");
    static constexpr int barWidth = 360;

    // The job must outlive the panel.
    TranscribingPanel(TranscriptionJob& job, Clock& clock, Scheduler& scheduler, QWidget* parent = nullptr);
    ~TranscribingPanel() override;

    static QString title(const Facts& facts);
    // How full the bar is; none: the indicator that only moves.
    static std::optional<double> fraction(const Facts& facts);
    // The line under the bar at a moment, in milliseconds since 1970.
    static QString line(const Facts& facts, qint64 now);
    // "12 MB", "3.4 MB", "812 kB": decimal units, as file sizes are told.
    static QString fileSize(qint64 bytes);

    DivuText* titleText() const { return m_title; }
    DivuText* lineText() const { return m_line; }
    DivuText* cloudText() const { return m_cloud; }
    DivuButton* cancelButton() const { return m_cancel; }
    // The bar, or the moving indicator when there is no fraction.
    QWidget* bar() const { return m_bar; }
    QWidget* indicator() const { return m_indicator; }

private:
    void sync();

    TranscriptionJob& m_job;
    Clock& m_clock;
    DivuText* m_title;
    QWidget* m_bar;
    QWidget* m_indicator;
    DivuText* m_line;
    DivuText* m_cloud;
    DivuButton* m_cancel;
    std::unique_ptr<ScheduledWork> m_tick;
};

} // namespace pemzo
