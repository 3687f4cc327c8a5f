#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>

namespace pemzo {

// The program's bundle information: a small JSON file ("bundle.json") beside
// the executable. Keys absent from the file answer as undefined.
class BundleInfo {
public:
    BundleInfo() = default;
    explicit BundleInfo(QJsonObject values) : m_values(std::move(values)) {}

    // Read once per process from bundle.json in the executable's folder.
    static const BundleInfo& main();
    // Tests put other information in place of the file's; none restores it.
    static void setMainForTesting(const std::optional<BundleInfo>& info);
    // Reads a file; a missing or malformed file gives empty information.
    static BundleInfo fromFile(const QString& path);

    QJsonValue value(const QString& key) const { return m_values.value(key); }
    // The "BundleIdentifier" key, when it is a non-empty text.
    std::optional<QString> identifier() const;

    // The folder of the running executable.
    static QString executableFolder();
    // "lib" beside the executable, where the libraries the program opens at
    // run time are installed; nothing when there is no such folder.
    static std::optional<QString> privateFrameworksFolder();

private:
    QJsonObject m_values;
};

} // namespace pemzo
