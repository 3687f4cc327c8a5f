#pragma once

#include "PemzoClipboardKit/Design/DivuSettingsSection.h"

#include <QMessageBox>
#include <QPointer>



namespace pemzo {

class AppState;
class DivuButton;
class DivuMenuPicker;
class DivuText;

// The Dictation page's "Recent dictations": how long they are kept, how many
// there are, and ways to see or clear them.
class RecentDictationsSection : public DivuSettingsSection {
    Q_OBJECT
public:
    explicit RecentDictationsSection(AppState& state, QWidget* parent = nullptr);

    // "None yet", the count, or the count with the recordings' size.
    static QString countText(qint64 count, const QString& recordingsSize);

    bool confirmClear() const { return m_confirmClear; }
    DivuMenuPicker* retentionPicker() const { return m_retention; }
    QString count() const;
    DivuButton* showButton() const { return m_show; }
    DivuButton* clearButton() const { return m_clear; }
    QMessageBox* alert() const { return m_alert; }

private:
    void sync();
    void askToClear();

    AppState& m_state;
    bool m_confirmClear = false;
    DivuMenuPicker* m_retention = nullptr;
    DivuText* m_count = nullptr;
    DivuButton* m_show = nullptr;
    DivuButton* m_clear = nullptr;
    QPointer<QMessageBox> m_alert;
};

} // namespace pemzo
