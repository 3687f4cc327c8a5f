#pragma once

#include "PemzoClipboardKit/Design/DivuBinding.h"
#include "PemzoClipboardKit/TranscriptionBatch/TranscriptionBatch.h"

#include <QMap>
#include <QWidget>

class QAction;
class QMenu;

namespace pemzo {

class DivuButton;
class DivuCardRow;
class DivuChip;
class DivuChoiceRows;
class DivuSettingsSection;
class DivuSwitch;
class DivuText;

// The chips that pick the separate files' formats, two to a row, and the
// warning when none is on.
class FormatChips final : public QWidget {
    Q_OBJECT
public:
    using Format = TranscriptExport::Format;

    static inline const QString noneChosen = QStringLiteral("Choose at least one");

    explicit FormatChips(DivuBinding<BatchOptions> options, QWidget* parent = nullptr);

    // "Plain text (.txt)"
    static QString label(Format format);
    // The stored formats after a chip is switched: on moves the format to the
    // end, off takes out every occurrence.
    static QList<Format> switched(QList<Format> formats, Format format, bool on);

    DivuChip* chip(Format format) const { return m_chips.value(int(format)); }
    DivuText* warning() const { return m_warning; }
    void sync();

protected:
    // As tall as the chips' lines at the width given, however they wrap:
    // asked again whenever the width or the chips' sizes change.
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;

private:
    DivuBinding<BatchOptions> m_options;
    QMap<int, DivuChip*> m_chips;
    DivuText* m_warning;

    void fitHeight();
};

// Beside the batch window's queue: what a batch writes and where before it
// starts; where it writes and how much was saved once it runs.
class BatchOutputPanel final : public QWidget {
    Q_OBJECT
public:
    using Stage = BatchQueue::Stage;

    static constexpr int panelWidth = 290;
    static inline const QString saveAsTitle = QStringLiteral("Save as");
    static inline const QString combinedLabel = QStringLiteral("One Markdown file");
    static inline const QString separateLabel = QStringLiteral("A file for each");
    static inline const QString timesLabel = QStringLiteral("Times");
    static inline const QString timesHint = QStringLiteral("In Markdown and text");
    static inline const QString subfoldersLabel = QStringLiteral("Include subfolders");
    static inline const QString saveIntoTitle = QStringLiteral("Save into");
    static inline const QString changeTitle = QStringLiteral("Change");
    static inline const QString chooseFolderTitle = QStringLiteral("Choose a Folder\u2026");
    static inline const QString nextToFilesTitle = QStringLiteral("Next to the Files");
    static inline const QString showTitle = QStringLiteral("Show");
    static inline const QString showHelp = QStringLiteral("Show in Files");
    static inline const QString readyNote =
        QStringLiteral("Each transcript is saved as soon as it's done. Nothing is replaced: a name that's taken gets a number.");
    static inline const QString runningNote = QStringLiteral("Saving as each file finishes.");
    static inline const QString nothingSaved = QStringLiteral("Nothing was saved.");

    // The batch must outlive the panel.
    explicit BatchOutputPanel(TranscriptionBatch& batch, QWidget* parent = nullptr);

    static QString footnote(Stage stage, qsizetype saved);
    // The output folder's name, and the folder holding it with "~" for home.
    static QString folderName(const QString& path);
    static QString folderParent(const QString& path);

    DivuSettingsSection* saveAsSection() const { return m_saveAs; }
    DivuSettingsSection* optionsSection() const { return m_options; }
    DivuChoiceRows* layoutChoice() const { return m_layout; }
    DivuCardRow* chipsRow() const { return m_chipsRow; }
    FormatChips* chips() const { return m_chips; }
    DivuSwitch* timesSwitch() const { return m_times; }
    DivuSwitch* subfoldersSwitch() const { return m_subfolders; }
    QWidget* folderRow() const { return m_folderRow; }
    DivuText* folderNameText() const { return m_folderName; }
    DivuText* folderParentText() const { return m_folderParent; }
    DivuButton* changeButton() const { return m_change; }
    QMenu* changeMenu() const { return m_menu; }
    QAction* chooseFolderAction() const { return m_chooseFolder; }
    QAction* nextToFilesAction() const { return m_nextToFiles; }
    DivuButton* showButton() const { return m_show; }
    DivuText* footnoteText() const { return m_footnote; }

private:
    void sync();
    DivuBinding<BatchOptions> options() const;

    TranscriptionBatch& m_batch;
    DivuSettingsSection* m_saveAs;
    DivuSettingsSection* m_options;
    DivuChoiceRows* m_layout;
    DivuCardRow* m_chipsRow;
    FormatChips* m_chips;
    DivuSwitch* m_times;
    DivuSwitch* m_subfolders;
    QWidget* m_folderRow;
    DivuText* m_folderName;
    DivuText* m_folderParent;
    DivuButton* m_change;
    QMenu* m_menu;
    QAction* m_chooseFolder;
    QAction* m_nextToFiles;
    DivuButton* m_show;
    DivuText* m_footnote;
};

} // namespace pemzo
