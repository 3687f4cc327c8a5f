#pragma once

#include <QSharedData>
#include <QSharedDataPointer>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

namespace pemzo {

// One clip of the clipboard history, a value compared field by field. Its
// fields are shared between copies until one copy is edited, so copying a
// history copies a pointer per clip, and two clips that share their fields are
// equal without reading them: the history store relies on that to skip rows
// that did not change.
class HistoryItem {
public:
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

    struct Fields {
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

        bool operator==(const Fields& other) const = default;
    };

    HistoryItem();
    explicit HistoryItem(Fields fields);

    // Reading never copies the fields.
    const Fields* operator->() const { return m_data.constData(); }
    const Fields& fields() const { return *m_data; }
    // The fields to change, copied first when another clip shares them. Use
    // it for one change at a time: a reference kept past a copy of this clip
    // would change the copy too.
    Fields& edit() { return *m_data; }

    // Both clips hold the very same fields, so they are equal unread.
    bool sharesFieldsWith(const HistoryItem& other) const { return m_data == other.m_data; }
    bool operator==(const HistoryItem& other) const
    {
        return sharesFieldsWith(other) || fields() == other.fields();
    }

    bool isImage() const { return m_data->kind.type == Kind::Case::image; }
    bool isFiles() const { return m_data->kind.type == Kind::Case::files; }
    bool isPinned() const { return m_data->pinnedAt.has_value(); }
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

private:
    struct Data : QSharedData, Fields {
        Data() = default;
        explicit Data(Fields&& fields)
            : Fields(std::move(fields))
        {
        }
    };

    QSharedDataPointer<Data> m_data;
};

} // namespace pemzo

// A clip is one pointer: lists move it by memory copy.
Q_DECLARE_TYPEINFO(pemzo::HistoryItem, Q_RELOCATABLE_TYPE);
