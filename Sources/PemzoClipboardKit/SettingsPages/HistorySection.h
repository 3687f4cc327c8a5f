#pragma once

#include "PemzoClipboardKit/Design/DivuSegmented.h"
#include "PemzoClipboardKit/Design/DivuSettingsSection.h"

class QHBoxLayout;

namespace pemzo {

class AppState;
class DivuMenuPicker;
class DivuSettingsRow;

// The Clipboard page's "History": the key that opens it, how many clips it
// keeps and what it holds on this computer.
class HistorySection : public DivuSettingsSection {
    Q_OBJECT
public:
    explicit HistorySection(AppState& state, QWidget* parent = nullptr);

    // "Unlimited" for no limit, else the grouped number and " clips".
    static QString limitLabel(qint64 limit);
    static QList<DivuOption> limitOptions(qint64 current);
    static QList<DivuOption> hotKeyOptions();
    static QString summary(qint64 clipCount, qint64 pinnedCount, const QString& diskSize);

    DivuMenuPicker* hotKeyPicker() const { return m_hotKey; }
    DivuMenuPicker* limitPicker() const { return m_limit; }
    QString summaryText() const;

private:
    void sync();

    AppState& m_state;
    DivuMenuPicker* m_hotKey = nullptr;
    DivuMenuPicker* m_limit = nullptr;
    qint64 m_limitShown = -1;
    QHBoxLayout* m_limitHolder = nullptr;
    DivuSettingsRow* m_summary = nullptr;
};

} // namespace pemzo
