/*
 * Holds the pill's state and announces changes to it. Every setter goes through assign, which
 * ignores an equal value and otherwise stores it, emits the field's own signal and then changed().
 * push builds a new level list and hands it to setLevels, so it follows the same rule.
 */
#include "PemzoClipboardKit/Pill/PillModel.h"

namespace pemzo {

PillModel::PillModel(const Clock& clock, QObject* parent)
    : QObject(parent), m_started(QDateTime::fromMSecsSinceEpoch(clock.nowMillis()))
{
}

template <class T>
void PillModel::assign(T& field, const T& value, void (PillModel::*signal)())
{
    if (field == value)
        return;
    // Stored before either signal, so a directly connected slot already reads the new value.
    field = value;
    Q_EMIT(this->*signal)();
    Q_EMIT changed();
}

void PillModel::setPhase(const Phase& phase) { assign(m_phase, phase, &PillModel::phaseChanged); }
void PillModel::setLevels(const QList<float>& levels) { assign(m_levels, levels, &PillModel::levelsChanged); }
void PillModel::setStarted(const QDateTime& started) { assign(m_started, started, &PillModel::startedChanged); }
void PillModel::setDetail(const std::optional<QString>& detail) { assign(m_detail, detail, &PillModel::detailChanged); }
void PillModel::setLoading(bool loading) { assign(m_loading, loading, &PillModel::loadingChanged); }
void PillModel::setMicReady(bool ready) { assign(m_micReady, ready, &PillModel::micReadyChanged); }
void PillModel::setModeName(const QString& name) { assign(m_modeName, name, &PillModel::modeNameChanged); }
void PillModel::setModeIcon(const QString& icon) { assign(m_modeIcon, icon, &PillModel::modeIconChanged); }
void PillModel::setEngine(const std::optional<QString>& engine) { assign(m_engine, engine, &PillModel::engineChanged); }
void PillModel::setTheme(PillTheme theme) { assign(m_theme, theme, &PillModel::themeChanged); }

void PillModel::push(float level)
{
    // Works on a copy because assign compares with the stored list; editing m_levels in place
    // would make the two equal and silence the signals. Pushing 0 onto 26 zeros changes nothing
    // and signals nothing.
    QList<float> next = m_levels;
    if (!next.isEmpty())
        next.removeFirst();
    next.append(level);
    setLevels(next);
}

} // namespace pemzo
