#pragma once

#include "PemzoClipboardKit/Design/DivuSettingsCard.h"

#include <QStringList>

namespace pemzo {

class DivuText;

// The numbered way to Voice Isolation, shown while the user picks it in the
// desktop's microphone-mode panel.
class MicModeSteps : public DivuCardRow {
    Q_OBJECT
public:
    explicit MicModeSteps(const QStringList& others = {}, QWidget* parent = nullptr);

    // The Voice Isolation row's info, built once from this edition's name.
    static const QString& info();
    static QString infoFor(const QString& appName);
    // The three steps; the second names the first of `others`, if any.
    static QStringList steps(const QString& appName, const QStringList& others);
    static inline const QString closingLine = QStringLiteral(
        "Another way, while you dictate: the sound menu in the tray › Mic Mode › Voice Isolation.");

    QStringList others() const { return m_others; }
    void setOthers(const QStringList& others);
    QStringList shownSteps() const;

private:
    QStringList m_others;
    QList<DivuText*> m_steps;
};

} // namespace pemzo
