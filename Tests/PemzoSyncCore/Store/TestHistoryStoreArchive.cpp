// The history's clips through a real backup archive file, from one store to
// another under a different history key.

#include "PemzoSyncCore/Store/HistoryStore.h"

#include "PemzoSyncCore/Backup/ArchiveFile.h"
#include "PemzoSyncCore/ClipCrypto.h"
#include "Support/BackupFailures.h"
#include "Support/BackupSamples.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace pemzo;
using namespace pemzo::test;

class TestHistoryStoreArchive : public QObject {
    Q_OBJECT

    // The sample clips, exported from the store into the archive at m_path.
    QList<HistoryItem> exportSamples(const HistoryStore& source)
    {
        const QList<HistoryItem> clips = BackupSamples::writeClips(source);
        ArchiveFileWriter writer(m_path);
        const HistoryStore::ExportCounts counts = source.exportClips(clips, writer);
        writer.close();
        if (counts.clips != 4 || counts.images != 1)
            qFatal("the sample clips didn't all go into the archive");
        return clips;
    }

    QTemporaryDir m_dir;
    const QString m_path = m_dir.filePath(QStringLiteral("backup.archive"));
    const QByteArray m_sourceKey = QByteArray(32, 'A');
    const QByteArray m_targetKey = QByteArray(32, 'B');

private Q_SLOTS:
    void clipsMoveToAnotherKey()
    {
        HistoryStore source(m_dir.filePath(QStringLiteral("source")), ClipCrypto(m_sourceKey));
        const QList<HistoryItem> clips = exportSamples(source);

        const QString targetFolder = m_dir.filePath(QStringLiteral("target"));
        const HistoryStore target(targetFolder, ClipCrypto(m_targetKey));
        const QList<HistoryItem> imported = target.importClips(ArchiveFileReader(m_path));
        QCOMPARE(imported, clips);
        QCOMPARE(target.imageData(imported[1]->kind.file), std::optional<QByteArray>(BackupSamples::image()));
        QCOMPARE(target.rich(*imported[0]->rich), std::optional<RichText>(BackupSamples::richText()));
        // Sealed again under the second key: the first one opens none of it.
        const HistoryStore withTheFirstKey(targetFolder, ClipCrypto(m_sourceKey));
        QCOMPARE(withTheFirstKey.imageData(imported[1]->kind.file), std::nullopt);
        QCOMPARE(withTheFirstKey.rich(*imported[0]->rich), std::nullopt);
    }

    void aCutClipEntryFailsTheImport()
    {
        HistoryStore source(m_dir.filePath(QStringLiteral("source")), ClipCrypto(m_sourceKey));
        (void)exportSamples(source);
        // The last entry is the record of the last clip, a plain text.
        QFile file(m_path);
        QVERIFY(file.resize(file.size() - 3));
        const ArchiveFileReader reader(m_path);
        QCOMPARE(reader.names().last(), QStringLiteral("clips/A1B2C3D4-0004"));
        const HistoryStore target(m_dir.filePath(QStringLiteral("target")), ClipCrypto(m_targetKey));
        QCOMPARE(backupFailureOf([&] { (void)target.importClips(reader); }),
                 std::optional(MacBackup::Failure::damaged(QStringLiteral("clips/A1B2C3D4-0004"))));
    }
};

QTEST_GUILESS_MAIN(TestHistoryStoreArchive)
#include "TestHistoryStoreArchive.moc"
