/*
 * Builds a whole computer's worth of data in one folder for backup tests, with the clock, power,
 * network path, keyring and clipboard replaced by in-memory ones. The constructor wires a sync
 * engine, a dictation history and a word list to these shared parts; the add methods put data in,
 * and snapshot() turns it all into JSON. A test can fill one machine, back it up through the
 * controller, restore into another and compare the two snapshots. The controller is made on
 * request and must go before the engine it works on.
 */
#pragma once

#include "PemzoClipboardKit/Backup/BackupContents.h"
#include "PemzoClipboardKit/Backup/BackupController.h"
#include "PemzoClipboardKit/Polish/LocalVault.h"
#include "PemzoClipboardKit/Polish/MacWords.h"
#include "PemzoPlatform/Clipboard/MemoryPasteboard.h"
#include "PemzoPlatform/Power/PowerSource.h"
#include "PemzoPlatform/Secrets/MemoryKeychain.h"
#include "PemzoPlatform/Settings/UserDefaults.h"
#include "PemzoPlatform/System/NetworkPath.h"
#include "PemzoSyncCore/AI/GroqKeyStore.h"
#include "PemzoSyncCore/Clips/ClipContent.h"
#include "PemzoSyncCore/ProblemLog.h"
#include "PemzoSyncCore/Store/HistoryStore.h"
#include "PemzoSyncCore/Sync/LinkStore.h"
#include "PemzoSyncCore/Sync/SyncEngine.h"
#include "PemzoVoice/DictationHistory/DictationHistory.h"
#include "Support/FakeClock.h"
#include "Support/SyncEngineRig.h"

#include <QCryptographicHash>
#include <QDir>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QUuid>

#include <memory>

namespace pemzo::test {

// A stand-in recording codec: any bytes decode to a tenth of a second, so
// recordings of any size can be made without an encoder.
inline RecordingCodec anyBytesCodec()
{
    RecordingCodec codec;
    // Copies the samples' raw memory and ignores the codec asked for: 1600 samples become 6400
    // bytes at four bytes a float.
    codec.encode = [](const QList<float>& samples, DictationAudio::Codec) -> std::optional<QByteArray> {
        return QByteArray(reinterpret_cast<const char*>(samples.constData()), samples.size() * sizeof(float));
    };
    codec.decode = [](const QByteArray& bytes) -> std::optional<QList<float>> {
        // Empty input is the one case that fails to decode, which gives tests a recording that
        // can't be read.
        if (bytes.isEmpty())
            return std::nullopt;
        // 1600 samples are a tenth of a second at 16 kHz. The level is constant, so decoding
        // doesn't give back what was encoded.
        return QList<float>(1600, 0.25f);
    };
    return codec;
}

inline QString sha(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// One computer's data for its backups, all in one folder: a paused engine
// linked to the server, the dictation history, this computer's words, its
// settings file and an in-memory keyring holding its device key. Made again
// over the same folder and key, it is the same computer after a restart (or
// in a child program).
class BackupMachine {
    // The engine's setup and the controller's services hold the addresses of this object's
    // members, so a copy would still point into the first machine.
    Q_DISABLE_COPY(BackupMachine)
public:
    // The device key, the dictation history, the words and the AI key are all looked up in the
    // keyring under this name. A different name in one place would miss the key written by the
    // constructor.
    static inline const QString service = QStringLiteral("app.pemzo.backup-test");

    // The order matters: the device key is in the keyring before the history and the words are
    // made over it, and the link and the pause flag are saved before the engine starts.
    BackupMachine(const QString& folder, const LinkCode& link, const QByteArray& deviceKey,
                  RecordingCodec codec = {})
        : folder(folder), defaults(QDir(folder).filePath(QStringLiteral("settings.json")))
    {
        // Also succeeds when the folder is already there, as it is when a machine is made again
        // over the same data.
        QDir().mkpath(folder);
        (void)keychain.write(service, LocalVault::defaultAccount, deviceKey);
        (void)links->save(link);
        defaults.set(SyncEngine::pausedKey, true);
        SyncEngine::Setup setup;
        setup.deviceName = QStringLiteral("Test computer");
        setup.store = links;
        setup.defaults = &defaults;
        setup.pasteboard = &pasteboard;
        setup.historyDirectory = QDir(folder).filePath(QStringLiteral("history"));
        setup.session = &network;
        // One fake clock serves as both the time and the scheduler here and below, so moving it
        // forward also moves what is due.
        setup.clock = &clock;
        setup.scheduler = &clock;
        engine = std::make_unique<SyncEngine>(std::move(setup));
        engine->start();
        history = std::make_unique<DictationHistory>(folder, service, LocalVault::defaultAccount, keychain, clock,
                                                     std::move(codec));
        words = std::make_unique<MacWords>(folder, defaults, LocalVault(service, LocalVault::defaultAccount, keychain),
                                           MacWords::Services{&clock, &clock});
    }

    // The controller goes first, since it refers to the engine and its callback captures this
    // object. Then the engine stops, and the store is flushed last so that a machine made over the
    // same folder finds the finished files.
    ~BackupMachine()
    {
        controller.reset();
        engine->stop();
        if (HistoryStore* store = engine->imageStore())
            store->flush();
    }

    // Gives a new store on every call, but the key itself lives in the keyring, so a key saved
    // through one is found through the next.
    GroqKeyStore keyStore() { return GroqKeyStore(service, GroqKeyStore::defaultAccount, keychain); }

    // Without the key the contents get no key store at all, which is different from a store that
    // is empty. The trace is copied at the time of the call, so it must be set beforehand.
    BackupContents contents(bool withKey = true)
    {
        BackupContents made(*engine, *history, *words, defaults,
                            withKey ? std::optional<GroqKeyStore>(keyStore()) : std::nullopt);
        made.trace = trace;
        return made;
    }

    // The controller over fakes of the power source, the network path and
    // the clock; its runs go through `session` to the link's server.
    BackupController& makeController(const QString& temporaryFolder, const QString& mac = QStringLiteral("m1"))
    {
        BackupController::Services services;
        services.clock = &clock;
        services.scheduler = &clock;
        services.power = &power;
        services.path = &path;
        services.problems = &problems;
        services.session = &network;
        services.temporaryFolder = temporaryFolder;
        services.mac = mac;
        services.appVersion = QStringLiteral("2.1");
        // Destroyed before its successor is built. A plain assignment would construct the new
        // controller first, and for a moment two would work on the same engine and settings.
        controller.reset();
        // The contents are made anew whenever the controller asks, so data added and a trace set
        // after this call are still picked up.
        controller = std::make_unique<BackupController>(*engine, defaults, QStringLiteral("Test computer"),
                                                        [this] { return contents(); }, std::move(services));
        return *controller;
    }

    // ---- Data

    HistoryItem addText(const QString& text, qint64 created)
    {
        // The fingerprint is computed from the content as given, and the clip goes straight into
        // the engine's history without passing through the clipboard.
        HistoryItem item = clip(HistoryItem::Kind::makeText(text), ClipContent::makeText(text).fingerprint(), created);
        SyncEngineProbe::insert(*engine, item);
        return item;
    }

    HistoryItem addStyledText(const QString& text, const RichText& rich, qint64 created)
    {
        HistoryItem item = clip(HistoryItem::Kind::makeText(text), ClipContent::makeText(text).fingerprint(), created);
        // The styled text is stored under the clip's id before the clip is inserted, so the
        // history never holds the clip without its reference.
        item.edit().rich = engine->imageStore()->writeRich(rich, item->id);
        SyncEngineProbe::insert(*engine, item);
        return item;
    }

    HistoryItem addImage(const QByteArray& png, qint64 created)
    {
        const QImage image = QImage::fromData(png);
        // Starts as an empty text clip because the image file is written under the clip's id,
        // which clip() only now creates. The fingerprint is already the image's; the kind is
        // replaced below.
        HistoryItem item = clip(HistoryItem::Kind::makeText(QString()),
                                ClipContent::makeImage(png, image.width(), image.height()).fingerprint(), created);
        const std::optional<QString> file = engine->imageStore()->writeImage(png, item->id);
        // If the image couldn't be written, the clip still goes in, with an empty file name. Bytes
        // Qt can't read as an image give a width and height of 0.
        item.edit().kind = HistoryItem::Kind::makeImage(file.value_or(QString()), image.width(), image.height());
        SyncEngineProbe::insert(*engine, item);
        return item;
    }

    DictationRecord addDictation(const QString& text, qint64 created, const std::optional<QByteArray>& recording = {})
    {
        DictationRecord record;
        record.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
        record.text = text;
        record.created = created;
        record.seconds = 1.5;
        record.app = QStringLiteral("org.gnome.TextEditor");
        if (recording) {
            // The recording is stored under the record's id, so the id is set first. If the import
            // fails, the dictation is added all the same, as text without audio.
            if (const auto saved = history->importAudio(*recording, record.id)) {
                record.audio = saved->file;
                record.peaks = saved->peaks;
            }
        }
        history->add(record);
        return record;
    }

    // Everything a restore brings back, in a form to compare: the clips with
    // their contents, the dictations with their recordings, the words, the
    // settings that travel and the AI service's key.
    QJsonObject snapshot()
    {
        QJsonArray clips;
        // The arrays keep the order of their sources, so two snapshots differ when the order
        // differs, even with the same clips.
        for (const HistoryItem& item : engine->history()) {
            QJsonObject one{{"id", item->id}, {"created", item->created}, {"fingerprint", item->fingerprint}};
            // A clip whose content can't be loaded lacks these three fields entirely, so it can't
            // be mistaken for one with empty text.
            if (const std::optional<ClipContent> content = engine->content(item)) {
                one.insert("text", content->text);
                one.insert("image", content->data.isEmpty() ? QString() : sha(content->data));
                // False only for image data that no longer decodes. A text clip has no data and
                // counts as opening.
                one.insert("opens", content->data.isEmpty() || !QImage::fromData(content->data).isNull());
            }
            // The bar keeps the two formats apart: rtf "a" without html hashes "a|", while html
            // "a" without rtf hashes "|a".
            if (const std::optional<RichText> rich = engine->richText(item))
                one.insert("rich", sha(rich->rtf.value_or(QByteArray()) + '|' + rich->html.value_or(QByteArray())));
            clips.append(one);
        }
        QJsonArray dictations;
        // Taken by copy, because the audio's file name is removed before the record is written
        // out. Recordings are compared by their bytes, so a restored one may have another file
        // name.
        for (DictationRecord record : history->records()) {
            const std::optional<QByteArray> audio = record.audio ? history->audioData(*record.audio) : std::nullopt;
            record.audio.reset();
            QJsonObject one = record.toJson().value_or(QJsonObject());
            one.insert("recording", audio ? sha(*audio) : QString());
            dictations.append(one);
        }
        QJsonArray list;
        for (const MacWord& word : words->all())
            list.append(word.toJson());
        QJsonObject settings;
        // Asks the backup itself which settings travel, so the ones that stay on this computer
        // don't make two snapshots differ.
        const QVariantMap kept = contents().settingsToBackUp();
        for (auto it = kept.cbegin(); it != kept.cend(); ++it)
            settings.insert(it.key(), UserDefaults::encode(it.value()));
        // A missing AI key reads as an empty text, so a machine without one still compares equal
        // to another without one.
        return {{"clips", clips}, {"dictations", dictations}, {"words", list}, {"settings", settings},
                {"key", keyStore().load().value_or(QString())}};
    }

    QString folder;
    FakeClock clock;
    UserDefaults defaults;
    MemoryKeychain keychain;
    std::shared_ptr<MemoryLinkStore> links = std::make_shared<MemoryLinkStore>();
    MemoryPasteboard pasteboard;
    QNetworkAccessManager network;
    MemoryPowerSource power;
    MemoryNetworkPath path;
    ProblemLog problems{50};
    // These four come after the members they point to and so are destroyed before them. Moving one
    // above the clock, the keyring or the settings would leave it with dangling references at the
    // end.
    std::unique_ptr<SyncEngine> engine;
    std::unique_ptr<DictationHistory> history;
    std::unique_ptr<MacWords> words;
    std::unique_ptr<BackupController> controller;
    std::function<void(const QString& step)> trace;

private:
    // Fills in what text and image clips share. The id is random, so adding the same text twice
    // gives two clips with equal fingerprints and different ids.
    static HistoryItem clip(HistoryItem::Kind kind, const QString& fingerprint, qint64 created)
    {
        HistoryItem item;
        item.edit().id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        item.edit().kind = std::move(kind);
        item.edit().device = QStringLiteral("Test computer");
        item.edit().created = created;
        item.edit().fingerprint = fingerprint;
        return item;
    }
};

} // namespace pemzo::test
