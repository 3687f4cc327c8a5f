// pemzo-backup-fixture FOLDER: seals the small backup the format's tests keep
// (Tests/PemzoSyncCore/Backup/known-answers/small-backup): an archive of the
// sample clips, as one part under the sample link, with its manifest. Run it
// only to make a new fixture; the committed one must keep opening as it is.
#include "PemzoSyncCore/Backup/ArchiveFile.h"
#include "PemzoSyncCore/Backup/BackupManifest.h"
#include "PemzoSyncCore/ClipCrypto.h"
#include "PemzoSyncCore/Store/HistoryStore.h"
#include "Support/BackupSamples.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <cstdio>

using namespace pemzo;

namespace {

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fputs("usage: pemzo-backup-fixture FOLDER\n", stderr);
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(folder);
    QTemporaryDir work;
    const QString date = MacBackup::dateName(test::BackupSamples::created);
    try {
        HistoryStore store(work.path() + QStringLiteral("/store"), ClipCrypto(ClipCrypto::randomKey()));
        const QList<HistoryItem> clips = test::BackupSamples::writeClips(store);
        const QString archivePath = work.path() + QStringLiteral("/backup.archive");
        ArchiveFileWriter writer(archivePath);
        const HistoryStore::ExportCounts counts = store.exportClips(clips, writer);
        writer.close();

        QFile archive(archivePath);
        if (!archive.open(QIODevice::ReadOnly))
            throw std::runtime_error("the archive doesn't read back");
        const QByteArray plain = archive.readAll();
        const QByteArray key = MacBackup::key(test::BackupSamples::linkKey);
        const QByteArray part = MacBackup::sealPart(plain, key, date, 0);

        MacBackup::Manifest manifest;
        manifest.date = date;
        manifest.created = test::BackupSamples::created;
        manifest.app = QStringLiteral("Pemzo Clipboard");
        manifest.appVersion = QStringLiteral("1.0");
        manifest.plainBytes = plain.size();
        manifest.parts = {MacBackup::Part{0, part.size(), MacBackup::sha256(part)}};
        manifest.stats.clips = counts.clips;
        manifest.stats.images = counts.images;
        manifest.device = QStringLiteral("Test computer");
        manifest.platform = QStringLiteral("mac");
        manifest.mac = QStringLiteral("0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0");
        manifest.format = QStringLiteral("pemzo-mac-archive/1");
        const QByteArray sealedManifest =
            ClipCrypto(key).sealBlob(manifest.toJson(), MacBackup::manifestLabel(date));

        const QJsonObject facts{{QStringLiteral("linkKey"), QString::fromLatin1(test::BackupSamples::linkKey.toHex())},
                                {QStringLiteral("date"), date}};
        if (!writeFile(folder + QStringLiteral("/backup.json"), QJsonDocument(facts).toJson())
            || !writeFile(folder + QStringLiteral("/part-0.sealed"), part)
            || !writeFile(folder + QStringLiteral("/manifest.sealed"), sealedManifest))
            throw std::runtime_error("the fixture couldn't be written");
    } catch (const std::exception& error) {
        std::fprintf(stderr, "pemzo-backup-fixture: %s\n", error.what());
        return 1;
    }
    return 0;
}
