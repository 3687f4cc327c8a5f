#pragma once

#include "PemzoClipboardKit/Design/DivuBinding.h"

#include <QIcon>
#include <QMap>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>

namespace pemzo {

class DivuButton;
class DivuControl;
class DivuText;
class FlowLayout;

// One app of the list: its icon when it is installed, its name, and a
// button that takes it out of the list.
class AppChip final : public QWidget {
    Q_OBJECT
public:
    static constexpr int chipHeight = 24;
    static constexpr int sideInset = 8;
    static constexpr int itemGap = 5;
    static constexpr int iconSide = 16;

    AppChip(const QString& appId, std::function<void()> remove, QWidget* parent = nullptr);

    QString appId() const { return m_appId; }
    DivuText* nameText() const { return m_name; }
    // The app's icon; none when the id resolves to no installed app.
    std::optional<QIcon> icon() const { return m_icon; }
    DivuControl* removeButton() const { return m_remove; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_appId;
    std::optional<QIcon> m_icon;
    DivuText* m_name = nullptr;
    DivuControl* m_remove = nullptr;
};

// The apps a style turns on in, as a wrapping row of chips followed by
// "Add App…". It only writes the list it is bound to.
class AppChips final : public QWidget {
    Q_OBJECT
public:
    static inline const QString addText = QStringLiteral("Add App\u2026");
    static inline const QString chooserMessage = QStringLiteral("Choose the apps this style turns on in");
    static constexpr int spacing = 6;

    // The chosen .desktop files in order, or none when the chooser was cancelled.
    using Chooser = std::function<std::optional<QStringList>(QWidget* parent)>;

    explicit AppChips(DivuBinding<QStringList> apps, QWidget* parent = nullptr);

    // Names of well-known apps by id, for ids that resolve to no installed app.
    static const QMap<QString, QString>& known();
    // The readable name of an app: its desktop entry's Name when installed,
    // else the known name, else one made from the id's last piece.
    static QString name(const QString& appId);
    static bool isInstalled(const QString& appId);
    // A modal file chooser of desktop entries, several at once, starting in
    // the first applications folder that exists.
    static std::optional<QStringList> chooseDesktopFiles(QWidget* parent);
    static QString chooserFolder();

    void setChooser(Chooser chooser) { m_chooser = std::move(chooser); }
    // Rebuilds the chips from the bound list.
    void sync();

    QList<AppChip*> chips() const { return m_chips; }
    DivuButton* addButton() const { return m_add; }

Q_SIGNALS:
    // The chips were made anew from the list.
    void chipsChanged();

private:
    // Runs the chooser and appends each new app, one write at a time.
    void add();
    void remove(const QString& appId);

    DivuBinding<QStringList> m_apps;
    Chooser m_chooser = &AppChips::chooseDesktopFiles;
    FlowLayout* m_flow = nullptr;
    QList<AppChip*> m_chips;
    DivuButton* m_add = nullptr;
};

} // namespace pemzo
