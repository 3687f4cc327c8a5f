#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

namespace pemzo {

// What one clip holds: text, an encoded image with its upright size, or files.
struct ClipContent {
    enum class Case { text, image, files };

    static ClipContent makeText(const QString& text);
    static ClipContent makeImage(const QByteArray& data, int width, int height);
    static ClipContent makeFiles(const QList<QUrl>& files);

    Case type = Case::text;
    QString text;       // text, as read
    QByteArray data;    // image
    int width = 0;      // image
    int height = 0;     // image
    QList<QUrl> files;  // files, in the pasteboard's order

    // Same case with equal payloads.
    bool operator==(const ClipContent& other) const;

    // SHA-256 in lowercase hex over a case prefix and the payload; the size of
    // an image takes no part. Equal fingerprints mean the same content everywhere.
    QString fingerprint() const;
    // One short line for menus and notices.
    QString preview() const;
    // File lists never leave this computer.
    bool isSyncable() const { return type != Case::files; }
};

} // namespace pemzo
