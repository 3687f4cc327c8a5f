#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

namespace pemzo {

// One clip of the clipboard history. Compared field by field; the history
// store relies on that equality to skip rows that did not change.
struct HistoryItem {
    // What the clip holds: text, an image file with its size, or file paths.
    struct Kind {
        enum class Case { text, image, files };

        static Kind makeText(const QString& text);
        static Kind makeImage(const QString& file, int width, int height);
        static Kind makeFiles(const QStringList& paths);

        Case type = Case::text;
        QString text;      // text
        QString file;      // image: the sealed file's name in the "images" folder
        int width = 0;     // image
        int height = 0;    // image
        QStringList paths; // files

        bool operator==(const Kind& other) const;
    };

    QString id;
    Kind kind;
    QString device;
    qint64 created = 0;
    QString fingerprint;
    std::optional<qint64> pinnedAt;
    std::optional<qint64> usedAt;
    std::optional<QString> app;
    std::optional<QString> format;
    std::optional<QString> rich;
    std::optional<qint64> bytes;

    bool operator==(const HistoryItem& other) const = default;

    bool isImage() const { return kind.type == Kind::Case::image; }
    bool isFiles() const { return kind.type == Kind::Case::files; }
    bool isPinned() const { return pinnedAt.has_value(); }
    bool isSyncable() const { return !isFiles(); }
    qint64 sortTime() const;
    std::optional<QString> text() const;
    QStringList filePaths() const;

    // The first web link of a text clip, from its first 4000 characters.
    std::optional<QUrl> link() const;
    // A text clip that is one lone web link.
    bool isLink() const;
    // One line for lists and notices, at most 48 characters.
    QString preview() const;
    // Every word of the query occurs in the clip, ignoring case and accents.
    bool matches(const QString& query) const;
};

} // namespace pemzo
