#pragma once

#include <QUrl>

namespace pemzo {

// The hidden stand-in a cloud drive leaves in a folder for a file that
// isn't downloaded: "." + the file's name + ".icloud".
struct ICloudPlaceholder {
    // The file a placeholder stands for, in the same folder; any other URL as it is.
    static QUrl realURL(const QUrl& url);
};

} // namespace pemzo
