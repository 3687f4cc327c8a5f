#pragma once

#include "PemzoClipboardKit/Design/DivuPalette.h"

#include <QWidget>

#include <optional>

namespace pemzo {

class DivuInfoButton;
class DivuSettingsCard;
class DivuText;

// A titled group: header (title, "i", accessory at the right), the card of
// rows, and a note under the card that wraps and is never cut.
class DivuSettingsSection : public QWidget {
    Q_OBJECT
public:
    DivuSettingsSection(const std::optional<QString>& title, const std::optional<QString>& info,
                        const std::optional<QString>& note, const DivuColor& noteColor, QWidget* accessory = nullptr,
                        QWidget* parent = nullptr);

    DivuSettingsCard* card() const { return m_card; }
    void addRow(QWidget* row);

    // nullptr when the section shows no header.
    QWidget* header() const { return m_header; }
    DivuText* titleText() const { return m_title; }
    DivuInfoButton* infoButton() const { return m_info; }
    QWidget* accessory() const { return m_accessory; }
    DivuText* noteText() const { return m_note; }

private:
    QWidget* m_header = nullptr;
    DivuText* m_title = nullptr;
    DivuInfoButton* m_info = nullptr;
    QWidget* m_accessory = nullptr;
    DivuSettingsCard* m_card = nullptr;
    DivuText* m_note = nullptr;
};

} // namespace pemzo
