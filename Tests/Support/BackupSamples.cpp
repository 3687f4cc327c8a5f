/*
 * Builds fixed sample data for backup tests: a small PNG, a styled text and four history clips.
 * writeClips() makes the clips through clip() from constant ids, texts and times, and puts the
 * side files of the styled text and the image into the caller's store. Each fingerprint comes from
 * a ClipContent made of the same data as the clip's kind, so the two must be changed together.
 */
#include "Support/BackupSamples.h"

#include "PemzoSyncCore/Clips/ClipContent.h"
#include "PemzoSyncCore/Store/HistoryStore.h"


namespace pemzo::test::BackupSamples {

namespace {

HistoryItem clip(const QString& id, HistoryItem::Kind kind, const QString& fingerprint, qint64 at)
{
    HistoryItem item;
    item.edit().id = id;
    item.edit().kind = std::move(kind);
    item.edit().device = QStringLiteral("Test computer");
    item.edit().created = at;
    item.edit().fingerprint = fingerprint;
    return item;
}

} // namespace

QByteArray image()
{
    // Fixed bytes rather than an encoder's output, which may change between versions.
    return QByteArray::fromHex("89504e470d0a1a0a0000000d49484452000000040000000308020000003b9639"
                               "910000002a4944415478da0dc7310100300cc330032b88c0299c802808c3daf4"
                               "097070f110e2c48d979f3a75ebd507223611596d3a79550000000049454e44ae"
                               "426082");
}

RichText richText()
{
    return RichText{QByteArray("{\\rtf1 Hello from the \\b first\\b0  backup}"),
                    QByteArray("<p>Hello from the <b>first</b> backup</p>")};
}

QList<HistoryItem> writeClips(const HistoryStore& store)
{
    const QString text = QStringLiteral("Hello from the first backup");
    // The times step back from created by 1000 ms a clip, so this one is at 1'797'494'708'042 and
    // the returned list runs newest first.
    HistoryItem styled = clip(QStringLiteral("A1B2C3D4-0001"), HistoryItem::Kind::makeText(text),
                              ClipContent::makeText(text).fingerprint(), created - 1000);
    styled.edit().app = QStringLiteral("org.gnome.TextEditor");
    styled.edit().rich = store.writeRich(richText(), styled->id);

    const QByteArray png = image();
    const QString imageId = QStringLiteral("A1B2C3D4-0002");
    // The store may return no file name; the clip is then still made, with an empty one. The 4 and
    // 3 passed below are the width and height of image() and must follow it if the bytes change.
    const std::optional<QString> file = store.writeImage(png, imageId);
    const HistoryItem picture = clip(imageId, HistoryItem::Kind::makeImage(file.value_or(QString()), 4, 3),
                                     ClipContent::makeImage(png, 4, 3).fingerprint(), created - 2000);

    const QStringList paths{QStringLiteral("/home/user/notes.txt"), QStringLiteral("/home/user/Pictures")};
    const HistoryItem files =
        clip(QStringLiteral("A1B2C3D4-0003"), HistoryItem::Kind::makeFiles(paths),
             ClipContent::makeFiles({QUrl::fromLocalFile(paths[0]), QUrl::fromLocalFile(paths[1])}).fingerprint(),
             created - 3000);

    const QString plain = QStringLiteral("plain, with ü and 😀");
    const HistoryItem last = clip(QStringLiteral("A1B2C3D4-0004"), HistoryItem::Kind::makeText(plain),
                                  ClipContent::makeText(plain).fingerprint(), created - 4000);
    return {styled, picture, files, last};
}

} // namespace pemzo::test::BackupSamples
