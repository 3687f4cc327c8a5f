/*
 * Shows a list of app ids as removable chips followed by a button that adds more, and turns ids
 * into readable names. The bound list is the single source: adding and removing write to it first,
 * then sync() compares it with the ids on show and rebuilds the chips when they differ. Each chip
 * gets a closure that calls back into AppChips with its id, so a chip can be replaced while its
 * own click is still being handled. Names and icons are looked up as a chip is built, not on later
 * repaints.
 */
#include "PemzoClipboardKit/SettingsPages/AppChips.h"

#include "PemzoClipboardKit/AppIcons.h"
#include "PemzoClipboardKit/Design/DivuButton.h"
#include "PemzoClipboardKit/Design/DivuControl.h"
#include "PemzoClipboardKit/Design/DivuFont.h"
#include "PemzoClipboardKit/Design/DivuPalette.h"
#include "PemzoClipboardKit/Design/DivuShapes.h"
#include "PemzoClipboardKit/Design/DivuSymbol.h"
#include "PemzoClipboardKit/Design/DivuText.h"
#include "PemzoClipboardKit/SettingsPages/FlowLayout.h"
#include "PemzoPlatform/Desktop/DesktopEntries.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QPainter>

namespace pemzo {

namespace {

// The chip's "xmark": a bare symbol, no chrome.
class ChipRemoveButton final : public DivuControl {
public:
    ChipRemoveButton(std::function<void()> action, QWidget* parent)
        : DivuControl(parent)
        , m_action(std::move(action))
    {
        setFixedSize(12, 12);
        setToolTip(QStringLiteral("Remove"));
        setAccessibleName(QStringLiteral("Remove"));
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void activate() override
    {
        // An empty action is allowed: a press then does nothing.
        if (m_action)
            m_action();
    }

    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        DivuSymbol::paint(&p, QStringLiteral("xmark"), rect(), DivuPalette::muted().resolve(this), 8, QFont::Bold);
    }

private:
    std::function<void()> m_action;
};

class IconView final : public QWidget {
public:
    IconView(const QIcon& icon, QWidget* parent)
        : QWidget(parent)
        , m_icon(icon)
    {
        setFixedSize(AppChip::iconSide, AppChip::iconSide);
        // Mouse events go to the chip underneath, as if the icon weren't there.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        m_icon.paint(&p, rect());
    }

private:
    QIcon m_icon;
};

// Makes a name from the id alone: "org.gnome.text-editor" gives "text-editor", then "text editor",
// then "Text editor". An id of dots alone has no pieces and is used whole. An empty id, or a last
// piece of just "-desktop", gives an empty name.
QString derivedName(const QString& appId)
{
    const QStringList pieces = appId.split(QLatin1Char('.'), Qt::SkipEmptyParts);
    QString name = pieces.isEmpty() ? appId : pieces.last();
    // This has to come before the dashes become spaces, or "-desktop" would no longer match:
    // "signal-desktop" would end as "Signal desktop", not "Signal".
    name.remove(QStringLiteral("-desktop"));
    name.replace(QLatin1Char('-'), QLatin1Char(' '));
    if (name.isEmpty())
        return name;
    // The first character whole (a surrogate pair counts as one), upper-cased
    // with the full mapping, so "ß" becomes "SS".
    const int first = name.at(0).isHighSurrogate() && name.size() > 1 ? 2 : 1;
    return name.left(first).toUpper() + name.mid(first);
}

} // namespace

AppChip::AppChip(const QString& appId, std::function<void()> remove, QWidget* parent)
    : QWidget(parent)
    , m_appId(appId)
{
    DivuControl::installAccessibility();
    const bool installed = AppChips::isInstalled(appId);
    if (installed) {
        // A null icon counts as none; otherwise the row would hold an empty square of 16 pixels.
        if (const auto icon = AppIcons::icon(appId); icon && !icon->isNull())
            m_icon = *icon;
    }
    setToolTip(appId);
    setAccessibleName(AppChips::name(appId));
    setFixedHeight(chipHeight);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);

    auto* row = new QHBoxLayout(this);
    // Around the name this adds 8 + 16 + 5 + 5 + 12 + 8 = 54 pixels of width with an icon, and 8 +
    // 5 + 12 + 8 = 33 without one.
    row->setContentsMargins(sideInset, 0, sideInset, 0);
    row->setSpacing(itemGap);
    if (m_icon)
        row->addWidget(new IconView(*m_icon, this), 0, Qt::AlignVCenter);
    m_name = new DivuText(AppChips::name(appId), DivuFont::system(12),
                          installed ? DivuPalette::text() : DivuPalette::muted(), this);
    row->addWidget(m_name, 0, Qt::AlignVCenter);
    m_remove = new ChipRemoveButton(std::move(remove), this);
    row->addWidget(m_remove, 0, Qt::AlignVCenter);
    connect(&DivuScheme::shared(), &DivuScheme::changed, this, qOverload<>(&QWidget::update));
}

void AppChip::paintEvent(QPaintEvent*)
{
    DivuShapes::paintControlPill(this);
}

AppChips::AppChips(DivuBinding<QStringList> apps, QWidget* parent)
    : QWidget(parent)
    , m_apps(std::move(apps))
    , m_flow(new FlowLayout(spacing, this))
{
    m_add = new DivuButton(addText, DivuButton::Kind::secondary, true, this);
    m_add->setSymbol(QStringLiteral("plus"));
    m_add->onClick = [this] { add(); };
    m_flow->addWidget(m_add);
    sync();
}

const QMap<QString, QString>& AppChips::known()
{
    // Built on the first call and kept for the life of the program, so the returned reference and
    // iterators into it stay valid.
    static const QMap<QString, QString> table{
        {QStringLiteral("com.hnc.Discord"), QStringLiteral("Discord")},
        {QStringLiteral("ru.keepcoder.Telegram"), QStringLiteral("Telegram")},
        {QStringLiteral("org.whispersystems.signal-desktop"), QStringLiteral("Signal")},
        {QStringLiteral("com.tinyspeck.slackmacgap"), QStringLiteral("Slack")},
        {QStringLiteral("net.whatsapp.WhatsApp"), QStringLiteral("WhatsApp")},
        {QStringLiteral("com.apple.MobileSMS"), QStringLiteral("Messages")},
        {QStringLiteral("com.apple.mail"), QStringLiteral("Mail")},
        {QStringLiteral("com.microsoft.Outlook"), QStringLiteral("Outlook")},
        {QStringLiteral("com.google.Chrome"), QStringLiteral("Chrome")},
        {QStringLiteral("com.apple.Terminal"), QStringLiteral("Terminal")},
        {QStringLiteral("com.googlecode.iterm2"), QStringLiteral("iTerm")},
        {QStringLiteral("com.microsoft.VSCode"), QStringLiteral("VS Code")},
        {QStringLiteral("com.anthropic.claudefordesktop"), QStringLiteral("Claude")},
        {QStringLiteral("com.openai.chat"), QStringLiteral("ChatGPT")},
        {QStringLiteral("notion.id"), QStringLiteral("Notion")},
        // Linux ids whose last piece doesn't name the app.
        {QStringLiteral("org.telegram.desktop"), QStringLiteral("Telegram")},
        {QStringLiteral("telegramdesktop"), QStringLiteral("Telegram")},
        {QStringLiteral("debian-xterm"), QStringLiteral("XTerm")},
        {QStringLiteral("debian-uxterm"), QStringLiteral("UXTerm")},
        {QStringLiteral("code"), QStringLiteral("VS Code")},
        {QStringLiteral("com.visualstudio.code"), QStringLiteral("VS Code")},
        {QStringLiteral("io.github.shiftey.Desktop"), QStringLiteral("GitHub Desktop")},
        {QStringLiteral("org.kde.kmail2"), QStringLiteral("KMail")},
    };
    return table;
}

bool AppChips::isInstalled(const QString& appId) { return DesktopEntries::find(appId).has_value(); }

// Tries the desktop entry, then the table, then the id itself. The table has to come before the
// derived name: "org.telegram.desktop" would otherwise read "Desktop".
QString AppChips::name(const QString& appId)
{
    if (const auto entry = DesktopEntries::find(appId))
        return entry->name;
    if (const auto found = known().constFind(appId); found != known().constEnd())
        return *found;
    return derivedName(appId);
}

QString AppChips::chooserFolder()
{
    // The user's own folder comes first but often doesn't exist; a chooser
    // given a missing folder opens wherever the program was started.
    for (const QString& folder : DesktopEntries::searchPaths()) {
        if (QFileInfo(folder).isDir())
            return folder;
    }
    // None of the search folders exists, so the chooser starts in the home folder.
    return QDir::homePath();
}

std::optional<QStringList> AppChips::chooseDesktopFiles(QWidget* parent)
{
    QFileDialog dialog(parent, chooserMessage, chooserFolder(), QStringLiteral("Applications (*.desktop)"));
    dialog.setFileMode(QFileDialog::ExistingFiles);
    dialog.setWindowModality(Qt::ApplicationModal);
    // Accepting with nothing selected counts as a cancel, so a returned list has at least one
    // path.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles();
}

// Does nothing while the ids on show equal the list, order included, so repeated calls neither
// rebuild chips nor emit chipsChanged. Any difference rebuilds the whole row.
void AppChips::sync()
{
    const QStringList apps = m_apps.value();
    QStringList shown;
    for (const AppChip* chip : std::as_const(m_chips))
        shown.append(chip->appId());
    if (shown == apps)
        return;
    for (AppChip* chip : std::as_const(m_chips)) {
        m_flow->removeWidget(chip);
        // A chip may be the one whose button is running this.
        chip->hide();
        // Deletion waits for the event loop, which keeps the pressed button and the closure it is
        // running alive until the click returns.
        chip->deleteLater();
    }
    m_chips.clear();
    for (const QString& appId : apps) {
        auto* chip = new AppChip(appId, [this, appId] { remove(appId); }, this);
        // The index is the number of chips placed so far. For two apps it is 0, then 1, which
        // pushes the add button to 2 and keeps it last.
        m_flow->insertWidget(int(m_chips.size()), chip);
        // Shown now, not at the next turn of the loop, so the owner can measure the new lines.
        chip->show();
        m_chips.append(chip);
    }
    // Emitted only after the new chips are in place and the changed size is announced, so a
    // listener sees the finished row.
    updateGeometry();
    Q_EMIT chipsChanged();
}

// A cancelled chooser leaves the list untouched. Otherwise the chips are rebuilt once, after the
// last write.
void AppChips::add()
{
    const auto chosen = m_chooser(this);
    if (!chosen)
        return;
    for (const QString& path : *chosen) {
        const auto entry = DesktopEntries::parse(path);
        // A file that doesn't parse or has no id is skipped, and the rest of the selection still
        // goes in.
        if (!entry || entry->id.isEmpty())
            continue;
        // Read again for each file: the list holds every app written so far.
        QStringList apps = m_apps.value();
        // Keeps ids unique, also when two chosen files carry the same id, since the first is
        // already in the list by then.
        if (apps.contains(entry->id))
            continue;
        apps.append(entry->id);
        m_apps.write(apps);
    }
    sync();
}

// Takes out each occurrence of the id. The reference points into the closure of the chip being
// removed, so that chip has to outlive this call, which the delayed deletion in sync() ensures.
void AppChips::remove(const QString& appId)
{
    QStringList apps = m_apps.value();
    apps.removeAll(appId);
    m_apps.write(apps);
    sync();
}

} // namespace pemzo
