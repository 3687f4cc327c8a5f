#include "PemzoSyncCore/Edition.h"

#include "PemzoPlatform/Settings/BundleInfo.h"

#include <QMutex>

#include <dlfcn.h>

namespace pemzo {

namespace {

const QString personalService = QStringLiteral("app.pemzo.mac");
const QString testService = QStringLiteral("app.pemzo.mac.tests");
const QString personalName = QStringLiteral("Pemzo Clipboard");
const QString publicName = QStringLiteral("Pemzo");

QMutex testOverrideLock;
std::optional<Edition> testOverride;

} // namespace

const QString Edition::publicBundleID = QStringLiteral("app.pemzo.desktop");

std::optional<Edition::Kind> Edition::kindFromRaw(const QString& raw)
{
    if (raw == QLatin1String("personal"))
        return Kind::personal;
    if (raw == QLatin1String("public"))
        return Kind::public_;
    return std::nullopt;
}

QString Edition::rawValue(Kind kind)
{
    return kind == Kind::public_ ? QStringLiteral("public") : QStringLiteral("personal");
}

Edition Edition::personal()
{
    return {Kind::personal, personalService, personalName, personalName};
}

Edition Edition::publicEdition(const QString& bundleID)
{
    return {Kind::public_, bundleID, publicName, publicName};
}

Edition Edition::resolve(const BundleInfo& bundle, bool testRunner)
{
    if (testRunner) {
        Edition edition = personal();
        edition.keychainService = testService;
        return edition;
    }
    const QJsonValue value = bundle.value(QStringLiteral("PemzoEdition"));
    if (value.isString() && value.toString() == QLatin1String("public"))
        return publicEdition(bundle.identifier().value_or(publicBundleID));
    return personal();
}

bool Edition::underTestRunner()
{
    // QtTest's entry point is only loaded into test programs.
    return dlsym(RTLD_DEFAULT, "_ZN5QTest5qExecEP7QObjectiPPc") != nullptr;
}

Edition Edition::current()
{
    static const Edition edition = resolve(BundleInfo::main(), underTestRunner());
    const QMutexLocker locker(&testOverrideLock);
    return testOverride.value_or(edition);
}

void Edition::setCurrentForTesting(const std::optional<Edition>& edition)
{
    const QMutexLocker locker(&testOverrideLock);
    testOverride = edition;
}

QString Edition::phone()
{
    return current().isPublic() ? QStringLiteral("phone") : QStringLiteral("Dodu");
}

} // namespace pemzo
