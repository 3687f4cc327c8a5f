#pragma once

#include <QWidget>

#include <functional>
#include <optional>

namespace pemzo {

class DivuButton;
class DivuIconTile;
class DivuProgressBar;
class DivuText;

// What the voice model's row shows, copied from the UI state.
struct DivuVoiceModelState {
    bool ready = false;
    bool hasVersion = false;
    QString model;
    std::optional<QString> gain;
    QString detail;
    std::optional<QString> status;
    std::optional<double> progress;
    bool failed = false;

    bool operator==(const DivuVoiceModelState&) const = default;
};

// The voice model in the settings: its name and details, a check or
// download button, and the download's progress while one runs.
class DivuVoiceModelRow : public QWidget {
    Q_OBJECT
public:
    explicit DivuVoiceModelRow(const DivuVoiceModelState& state = {}, QWidget* parent = nullptr);

    void setState(const DivuVoiceModelState& state);
    const DivuVoiceModelState& state() const { return m_state; }

    // Called when the buttons are pressed.
    std::function<void()> onCheck;
    std::function<void()> onDownload;

    DivuIconTile* tile() const { return m_tile; }
    DivuText* modelText() const { return m_model; }
    DivuText* gainText() const { return m_gain; }
    DivuText* detailText() const { return m_detail; }
    DivuButton* checkButton() const { return m_check; }
    DivuButton* downloadButton() const { return m_download; }
    QWidget* statusBlock() const { return m_statusBlock; }
    DivuProgressBar* progressBar() const { return m_progress; }
    DivuText* statusText() const { return m_status; }

private:
    DivuVoiceModelState m_state;
    DivuIconTile* m_tile;
    DivuText* m_model;
    DivuText* m_gain;
    DivuText* m_detail;
    DivuButton* m_check;
    DivuButton* m_download;
    QWidget* m_statusBlock;
    DivuProgressBar* m_progress;
    DivuText* m_status;
};

} // namespace pemzo
