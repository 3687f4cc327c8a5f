/*
 * Adapts the X clipboard to pasteboard items, turning pasteboard types into mime types on writes
 * and back on reads. A write becomes one mime object, whose promised types are fetched from the
 * provider when somebody pastes; the items are also remembered so that they can be mirrored to the
 * primary selection. Changes by other programs arrive through onDataChanged(), which moves the
 * same count as our own writes and forgets the remembered items. Reads go to the live clipboard,
 * and the owning program is looked up through X and /proc when no source is declared.
 */
#include "PemzoPlatform/Clipboard/QtPasteboard.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHash>
#include <QMimeData>

#include <X11/Xlib.h>
#include <X11/extensions/XRes.h>
#include <unistd.h>


namespace pemzo {

namespace {

// Mime data of one write whose promised types are produced only when a
// reader asks, then kept.
class PromisedMimeData final : public QMimeData {
public:
    PromisedMimeData(QStringList promisedTypes, std::shared_ptr<PasteboardDataProvider> provider)
        : m_promisedTypes(std::move(promisedTypes)), m_provider(std::move(provider))
    {
    }

    QStringList formats() const override
    {
        // Promised types are announced beside the stored ones, so other programs can ask for them
        // before any data exists.
        QStringList list = QMimeData::formats();
        for (const QString& type : m_promisedTypes) {
            const QString mime = PasteboardType::mimeType(type);
            if (!list.contains(mime))
                list.append(mime);
        }
        return list;
    }

    bool hasFormat(const QString& mime) const override { return formats().contains(mime); }

protected:
    QVariant retrieveData(const QString& mime, QMetaType type) const override
    {
        // The base class's formats() lists only stored data; our own override would also list the
        // promises and so never reach the provider.
        if (QMimeData::formats().contains(mime))
            return QMimeData::retrieveData(mime, type);
        const auto promised = promisedType(mime);
        if (!promised || !m_provider)
            return QMimeData::retrieveData(mime, type);
        auto cached = m_provided.constFind(mime);
        if (cached == m_provided.constEnd()) {
            const auto data = m_provider->provideData(*promised);
            // A refusal is cached as an empty array, so the provider is asked at most once per
            // type for this object, and the reader gets an empty value.
            cached = m_provided.insert(mime, data.value_or(QByteArray()));
        }
        if (cached->isEmpty())
            return {};
        return *cached;
    }

private:
    std::optional<QString> promisedType(const QString& mime) const
    {
        for (const QString& type : m_promisedTypes)
            if (PasteboardType::mimeType(type) == mime)
                return type;
        return std::nullopt;
    }

    QStringList m_promisedTypes;
    std::shared_ptr<PasteboardDataProvider> m_provider;
    // Mutable because Qt asks for data through a const method.
    mutable QHash<QString, QByteArray> m_provided;
};

// The mime data of one write. The clipboard takes ownership of it.
QMimeData* mimeOf(const QList<PasteboardItem>& items)
{
    // One mime object serves the whole write, so only the first item with both a provider and
    // promised types has its promises offered.
    QStringList promised;
    std::shared_ptr<PasteboardDataProvider> provider;
    for (const PasteboardItem& item : items) {
        if (item.provider && !item.promisedTypes.isEmpty() && !provider) {
            promised = item.promisedTypes;
            provider = item.provider;
        }
    }
    auto* mime = new PromisedMimeData(promised, provider);
    // setUrls() replaces the whole list, so the URLs of all items are gathered first and set once;
    // two file items become a list of two.
    QList<QUrl> urls;
    for (const PasteboardItem& item : items) {
        for (const auto& [type, bytes] : item.entries) {
            if (type == PasteboardType::fileURL) {
                urls.append(QUrl(QString::fromUtf8(bytes)));
            } else if (type == PasteboardType::string) {
                // The first text wins: items with "a" and "b" put "a" on the clipboard.
                if (!mime->hasText())
                    mime->setText(QString::fromUtf8(bytes));
            } else {
                const QString format = PasteboardType::mimeType(type);
                if (!mime->hasFormat(format))
                    mime->setData(format, bytes);
            }
            // The KDE hint tells clipboard managers that honour it to keep the contents out of
            // their history.
            if (type == PasteboardType::concealed)
                mime->setData(PasteboardType::kdePasswordHintMime, PasteboardType::kdePasswordHintSecret);
        }
    }
    if (!urls.isEmpty())
        mime->setUrls(urls);
    return mime;
}

bool isKdeSecret(const QMimeData& mime)
{
    return mime.hasFormat(PasteboardType::kdePasswordHintMime)
        && mime.data(PasteboardType::kdePasswordHintMime).trimmed() == PasteboardType::kdePasswordHintSecret;
}

// Null when Qt isn't running on X11, and then ownerProgram() finds no owner.
Display* x11Display()
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->display() : nullptr;
}

} // namespace

QtPasteboard::QtPasteboard(QClipboard* clipboard, QObject* parent)
    : QObject(parent), m_clipboard(clipboard ? clipboard : QGuiApplication::clipboard())
{
    connect(m_clipboard, &QClipboard::dataChanged, this, &QtPasteboard::onDataChanged);
}

void QtPasteboard::onDataChanged()
{
    // Our own write is counted once by setItems, whether or not the platform reports it.
    if (m_writing)
        return;
    ++m_changeCount;
    // The clipboard now holds another write, so the remembered items must no longer be mirrored.
    m_lastWrite.reset();
    notifyChanged();
}

QStringList QtPasteboard::types()
{
    ++m_readCount;
    const QMimeData* mime = m_clipboard->mimeData(QClipboard::Clipboard);
    if (!mime)
        return {};
    QStringList list;
    for (const QString& format : mime->formats()) {
        // A mime type without a pasteboard type keeps its own name. Several mime types may map to
        // one type, which is listed once.
        const QString type = PasteboardType::fromMime(format).value_or(format);
        if (!list.contains(type))
            list.append(type);
    }
    if (!list.contains(PasteboardType::concealed) && isKdeSecret(*mime))
        list.append(PasteboardType::concealed);
    return list;
}

std::optional<QByteArray> QtPasteboard::data(const QString& type)
{
    ++m_readCount;
    const QMimeData* mime = m_clipboard->mimeData(QClipboard::Clipboard);
    if (mime) {
        if (type == PasteboardType::string) {
            if (mime->hasText())
                return mime->text().toUtf8();
        } else if (type == PasteboardType::fileURL) {
            // One value holds one URL, so only the first is given; fileURLs() returns the whole
            // list of local files.
            const QList<QUrl> urls = mime->urls();
            if (!urls.isEmpty())
                return urls.first().toString(QUrl::FullyEncoded).toUtf8();
        } else {
            // The first alias the clipboard offers decides, in the order of mimeAliases().
            for (const QString& alias : PasteboardType::mimeAliases(type))
                if (mime->hasFormat(alias))
                    return mime->data(alias);
        }
    }
    // Reached only when the contents declare no source themselves; a declared one has already been
    // returned above.
    if (type == PasteboardType::source) {
        if (auto owner = ownerProgram())
            return owner->toUtf8();
    }
    return std::nullopt;
}

std::optional<QString> QtPasteboard::string()
{
    ++m_readCount;
    const QMimeData* mime = m_clipboard->mimeData(QClipboard::Clipboard);
    if (!mime || !mime->hasText())
        return std::nullopt;
    return mime->text();
}

QList<QUrl> QtPasteboard::fileURLs()
{
    ++m_readCount;
    const QMimeData* mime = m_clipboard->mimeData(QClipboard::Clipboard);
    QList<QUrl> files;
    if (!mime || !mime->hasUrls())
        return files;
    for (const QUrl& url : mime->urls())
        if (url.isLocalFile())
            files.append(url);
    return files;
}

qint64 QtPasteboard::setItems(const QList<PasteboardItem>& items)
{
    // The mirror goes before the contents change, so the selection doesn't go on offering the
    // previous write.
    dropMirror();
    m_lastWrite = items;
    // A change signal emitted during the call is ignored by onDataChanged(). With the count at 4,
    // a write returns 5 and not 6.
    m_writing = true;
    m_clipboard->setMimeData(mimeOf(items), QClipboard::Clipboard);
    m_writing = false;
    return ++m_changeCount;
}

qint64 QtPasteboard::clearContents()
{
    dropMirror();
    m_lastWrite.reset();
    m_writing = true;
    m_clipboard->clear(QClipboard::Clipboard);
    m_writing = false;
    return ++m_changeCount;
}

bool QtPasteboard::mirrorToSelection()
{
    // Owning the clipboard is checked as well as m_lastWrite, because another program may have
    // taken it over before its change was reported.
    if (!m_lastWrite || !m_clipboard->supportsSelection() || !m_clipboard->ownsClipboard())
        return false;
    // The clipboard owns each mime object it is given, so the selection needs one of its own. Its
    // cache is separate too, and the provider may be asked again for a type already pasted from
    // the clipboard.
    m_clipboard->setMimeData(mimeOf(*m_lastWrite), QClipboard::Selection);
    m_mirrored = true;
    return true;
}

void QtPasteboard::dropMirror()
{
    // If another program has taken the selection since, its contents are left alone.
    if (m_mirrored && m_clipboard->ownsSelection())
        m_clipboard->clear(QClipboard::Selection);
    m_mirrored = false;
}

std::optional<QString> QtPasteboard::ownerProgram() const
{
    Display* display = x11Display();
    if (!display)
        return std::nullopt;
    const Atom clipboard = XInternAtom(display, "CLIPBOARD", False);
    const Window owner = XGetSelectionOwner(display, clipboard);
    if (owner == None)
        return std::nullopt;
    int eventBase = 0, errorBase = 0;
    if (!XResQueryExtension(display, &eventBase, &errorBase))
        return std::nullopt;

    // Any window of a client identifies that client to the X-Resource extension, so the
    // selection's owner window is enough to ask for its process.
    XResClientIdSpec spec{owner, XRES_CLIENT_ID_PID_MASK};
    long count = 0;
    XResClientIdValue* ids = nullptr;
    if (XResQueryClientIds(display, 1, &spec, &count, &ids) != Success)
        return std::nullopt;
    pid_t pid = -1;
    // XResGetClientPid() gives -1 for an entry that holds no process id, so the loop goes on to
    // the first that does.
    for (long i = 0; i < count && pid < 0; ++i)
        pid = XResGetClientPid(&ids[i]);
    XResClientIdsDestroy(count, ids);
    // Our own process is not reported as a source.
    if (pid <= 0 || pid == getpid())
        return std::nullopt;

    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    // The name of the executable is preferred, "/usr/bin/foo" giving "foo". The link can't be read
    // for every process, such as another user's; then comm is used, which Linux cuts to 15
    // characters.
    const QString exe = QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget();
    if (!exe.isEmpty())
        return QFileInfo(exe).fileName();
    if (comm.open(QIODevice::ReadOnly))
        return QString::fromUtf8(comm.readAll().trimmed());
    return std::nullopt;
}

} // namespace pemzo
