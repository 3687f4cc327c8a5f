/*
 * Turns shots into PNG files: each matching shot gets time for its queued work, is drawn from its
 * widget and saved. A shot that can't be drawn or saved is left out of the result and the rest go
 * on. fittingHeight() serves code that must know a widget's height before it is drawn.
 */
#include "PemzoClipboardKit/Previews/Shot.h"

#include "PemzoClipboardKit/Design/DivuScheme.h"
#include "PemzoClipboardKit/Design/Snapshot.h"
#include "PemzoClipboardKit/Previews/ShotList.h"
#include "PemzoClipboardKit/SelfChecks/RunLoop.h"

#include <QDir>
#include <QLayout>
#include <QSaveFile>

#include <algorithm>

namespace pemzo::Previews {

namespace {

constexpr double settleSeconds = 0.25;

bool write(const QString& path, const QByteArray& png)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(png);
    // The new picture takes its place only here; commit() also fails after a failed write, which
    // leaves an older file as it was.
    return file.commit();
}

} // namespace

Shot::~Shot()
{
    // Later models may refer to earlier ones, so they go from the back; a vector's own clearing
    // promises no such order.
    widget.reset();
    while (!m_models.empty())
        m_models.pop_back();
}

QStringList render(std::vector<Shot>& shots, const QString& folder, const std::optional<QString>& prefix)
{
    QDir().mkpath(folder);
    QStringList written;
    for (Shot& shot : shots) {
        if (prefix && !shot.name.startsWith(*prefix))
            continue;
        // Thumbnails, posted layouts and other queued work of the shot's models.
        RunLoop::spin(settleSeconds);
        const std::optional<QByteArray> png = Snapshot::png(shot.widget.get(), shot.size, shot.dark);
        if (!png)
            continue;
        const QString path = QDir(folder).filePath(shot.name + QStringLiteral(".png"));
        if (write(path, *png))
            written.append(path);
    }
    return written;
}

QStringList render(const QString& folder, const std::optional<QString>& prefix)
{
    // Every shot is built, even when the prefix picks just one.
    std::vector<Shot> shots = all();
    return render(shots, folder, prefix);
}

int fittingHeight(QWidget& widget, int width)
{
    DivuScheme::setSolid(&widget, true);
    // A widget that was never shown may still lack its final style and font, which change the size
    // hints read below.
    widget.ensurePolished();
    for (QWidget* child : widget.findChildren<QWidget*>())
        child->ensurePolished();
    int height = 0;
    if (QLayout* layout = widget.layout()) {
        layout->activate();
        height = layout->hasHeightForWidth() ? layout->totalHeightForWidth(width) : layout->totalSizeHint().height();
    } else {
        height = widget.hasHeightForWidth() ? widget.heightForWidth(width) : widget.sizeHint().height();
    }
    return std::max(1, height);
}

} // namespace pemzo::Previews
