#pragma once

#include "PemzoPlatform/Clipboard/Pasteboard.h"
#include "PemzoSyncCore/Clips/ClipContent.h"
#include "PemzoSyncCore/Clips/RichText.h"

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

namespace pemzo {

// Between the pasteboard and clips: what a copy makes, how a clip is written
// back, and the image work both sides need. Stateless; the image operations
// may run on any thread.
class PasteboardBridge {
public:
    // One read of the pasteboard.
    struct Capture {
        std::optional<QString> string;
        std::optional<RichText> rich;
        std::optional<QByteArray> imageData;
        QList<QUrl> files;
        std::optional<QString> source;

        // The trimmed string when it begins with the link-code prefix, for
        // LinkCode::parse; none otherwise.
        std::optional<QString> linkCodeText() const;
    };

    // An image ready to be sealed and sent to the phone.
    struct Upload {
        QByteArray data;
        QString mime;
        int width = 0;
        int height = 0;
        bool operator==(const Upload&) const = default;
    };

    inline static const QString syncedMarker = PasteboardType::synced;
    inline static const QString concealedType = PasteboardType::concealed;
    inline static const QString transientType = PasteboardType::transient;
    inline static const QString sourceType = PasteboardType::source;
    static const QStringList& sensitiveTypes();

    static constexpr qint64 maxReadBytes = 62'914'560;
    static constexpr qsizetype maxTextChars = 1'000'000;
    static constexpr qint64 maxRichBytes = 4'194'304;
    static constexpr int uploadMaxSide = 4096;
    static constexpr qint64 uploadTargetBytes = 8'388'608;
    static constexpr qint64 maxImageBytes = 20'971'520;
    // Largest picture decoded, checked from the header before any pixel is allocated.
    static constexpr qint64 maxPixels = 100'000'000;

    // Reading side.
    [[nodiscard]] static std::optional<Capture> capture(Pasteboard& pasteboard);
    [[nodiscard]] static std::optional<ClipContent> content(const Capture& capture);
    [[nodiscard]] static std::optional<ClipContent> read(Pasteboard& pasteboard);
    [[nodiscard]] static std::optional<ClipContent> image(const QByteArray& data);
    // The mime text is not consulted.
    [[nodiscard]] static std::optional<ClipContent> contentFromImageBytes(const QByteArray& data,
                                                                          const std::optional<QString>& mime);
    static bool isSensitive(const QStringList& types);

    // Writing side: gives the pasteboard's change count after the write.
    static qint64 write(const ClipContent& content, const std::optional<RichText>& rich, bool plain, bool concealed,
                        bool transient, Pasteboard& pasteboard);
    [[nodiscard]] static std::optional<Upload> upload(const QByteArray& data, int width, int height);
    [[nodiscard]] static std::optional<Upload> uploadPng(const QByteArray& data, int width, int height)
    {
        return upload(data, width, height);
    }

    // Images.
    // The upright size in pixels, from the header only.
    [[nodiscard]] static std::optional<QSize> imageInfo(const QByteArray& data);
    // Decoded upright, scaled so its longer side is at most maxPixel when given.
    [[nodiscard]] static std::optional<QImage> decodeImage(const QByteArray& data,
                                                           std::optional<int> maxPixel = std::nullopt);
    [[nodiscard]] static std::optional<QImage> cgImage(const QByteArray& data,
                                                       std::optional<int> maxPixel = std::nullopt)
    {
        return decodeImage(data, maxPixel);
    }
    // Encodes under a pasteboard image type (PNG, JPEG, TIFF ...); quality between 0 and 1.
    [[nodiscard]] static std::optional<QByteArray> encode(const QImage& image, const QString& type,
                                                          std::optional<double> quality = std::nullopt);

private:
    static bool isLonelyURL(const QString& text);
};

} // namespace pemzo
