#pragma once

#include <QString>

#include <optional>

namespace pemzo {

class BundleInfo;

// The build variant of this process, fixed at its first read.
struct Edition {
    enum class Kind { personal, public_ };

    static std::optional<Kind> kindFromRaw(const QString& raw);
    static QString rawValue(Kind kind);

    Kind kind = Kind::personal;
    QString keychainService;
    QString folderName;
    QString appName;

    bool operator==(const Edition&) const = default;

    bool isPublic() const { return kind == Kind::public_; }
    bool voiceTraining() const { return false; }

    static const QString publicBundleID;
    static Edition personal();
    static Edition publicEdition(const QString& bundleID);
    // The edition this process runs as; computed once, thread-safe.
    static Edition current();
    // Tests that must run as another edition replace it here; never used by the program.
    static void setCurrentForTesting(const std::optional<Edition>& edition);
    // The word texts use for the companion phone.
    static QString phone();

    // How current() decides, from the bundle and whether a test runner is loaded.
    static Edition resolve(const BundleInfo& bundle, bool underTestRunner);
    // True when QtTest's runner is loaded in this process.
    static bool underTestRunner();
};

} // namespace pemzo
