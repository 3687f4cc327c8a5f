#pragma once

#include "PemzoClipboardKit/Pill/PillTheme.h"
#include "PemzoPlatform/Time/Clock.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace pemzo {

// What the recording pill draws. Each of the first ten fields signals its
// change (and then changed()); the callbacks and the action are plain fields
// that callers assign. Main thread only.
class PillModel final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY(PillModel)
public:
    // What the pill shows; equal when the same case with equal payloads.
    class Phase {
    public:
        enum class Kind { listening, rewriting, done, failed, hidden, transcribing, polishing };

        Phase() = default;
        // Recording; polish when the take will be polished, latched for hands-free dictation.
        static Phase listening(bool polish, bool latched) { return Phase(Kind::listening, {}, false, polish, latched); }
        // A rewrite of selected text; the text follows "Rewriting · ".
        static Phase rewriting(const QString& text) { return Phase(Kind::rewriting, text); }
        // Finished with a result line; ok shows a check mark, else a clipboard.
        static Phase done(const QString& text, bool ok) { return Phase(Kind::done, text, ok); }
        static Phase failed(const QString& reason) { return Phase(Kind::failed, reason); }
        static Phase hidden() { return Phase(Kind::hidden); }
        static Phase transcribing() { return Phase(Kind::transcribing); }
        static Phase polishing() { return Phase(Kind::polishing); }

        Kind kind() const { return m_kind; }
        bool is(Kind kind) const { return m_kind == kind; }
        // The payloads; false or empty for a case that has none.
        bool polish() const { return m_polish; }
        bool latched() const { return m_latched; }
        const QString& text() const { return m_text; }
        bool ok() const { return m_ok; }

        bool operator==(const Phase&) const = default;

    private:
        explicit Phase(Kind kind, const QString& text = {}, bool ok = false, bool polish = false, bool latched = false)
            : m_kind(kind), m_text(text), m_ok(ok), m_polish(polish), m_latched(latched)
        {
        }

        Kind m_kind = Kind::hidden;
        QString m_text;
        bool m_ok = false;
        bool m_polish = false;
        bool m_latched = false;
    };

    // A button at the end of the row in the done and failed phases.
    struct Action {
        QString title;
        std::function<void()> run = [] {};
    };

    static constexpr int levelCount = 26;
    static inline const QString plainName = QStringLiteral("Plain");
    static inline const QString plainIcon = QStringLiteral("text.alignleft");

    // started is the clock's now.
    explicit PillModel(const Clock& clock = Clock::system(), QObject* parent = nullptr);

    const Phase& phase() const { return m_phase; }
    void setPhase(const Phase& phase);
    // The newest microphone levels, oldest first; 26 of them.
    const QList<float>& levels() const { return m_levels; }
    void setLevels(const QList<float>& levels);
    // When the current listening began: the running clock's zero.
    const QDateTime& started() const { return m_started; }
    void setStarted(const QDateTime& started);
    // The line under the row, outside the listening phase.
    const std::optional<QString>& detail() const { return m_detail; }
    void setDetail(const std::optional<QString>& detail);
    // While the speech engine loads the chip reads "Loading…".
    bool loading() const { return m_loading; }
    void setLoading(bool loading);
    // Until the microphone delivers sound the pill reads "Starting mic…".
    bool micReady() const { return m_micReady; }
    void setMicReady(bool ready);
    const QString& modeName() const { return m_modeName; }
    void setModeName(const QString& name);
    // The mode's symbol name, shown in the chip.
    const QString& modeIcon() const { return m_modeIcon; }
    void setModeIcon(const QString& icon);
    // The engine that will polish the take, named in the chip's help.
    const std::optional<QString>& engine() const { return m_engine; }
    void setEngine(const std::optional<QString>& engine);
    PillTheme theme() const { return m_theme; }
    void setTheme(PillTheme theme);

    bool isListening() const { return m_phase.is(Phase::Kind::listening); }

    // Drops the oldest level and appends the newest, keeping the count; an
    // empty list just gains the level.
    void push(float level);

    // A click on the pill while listening.
    std::function<void()> onStop = [] {};
    // One wheel step over the pill, -1 or +1.
    std::function<void(int)> onScroll = [](int) {};
    // The cancel button, shown while listening.
    std::function<void()> onCancel = [] {};
    // A click on the pill in any other phase.
    std::function<void()> onDismiss = [] {};
    std::optional<Action> action;

Q_SIGNALS:
    void phaseChanged();
    void levelsChanged();
    void startedChanged();
    void detailChanged();
    void loadingChanged();
    void micReadyChanged();
    void modeNameChanged();
    void modeIconChanged();
    void engineChanged();
    void themeChanged();
    // After any of the above.
    void changed();

private:
    template <class T>
    void assign(T& field, const T& value, void (PillModel::*signal)());

    Phase m_phase = Phase::hidden();
    QList<float> m_levels = QList<float>(levelCount, 0.0f);
    QDateTime m_started;
    std::optional<QString> m_detail;
    bool m_loading = false;
    bool m_micReady = true;
    QString m_modeName = plainName;
    QString m_modeIcon = plainIcon;
    std::optional<QString> m_engine;
    PillTheme m_theme = PillTheme::paper;
};

} // namespace pemzo
