#pragma once

#include "PemzoSyncCore/Backup/BackupFailure.h"

#include <QMetaType>
#include <QTest>

#include <functional>
#include <optional>

namespace pemzo::MacBackup {

// Found by QCOMPARE through the optional's argument, so a mismatch prints
// both failures.
inline char* toString(const std::optional<Failure>& failure)
{
    return QTest::toString(failure ? failure->description() : QStringLiteral("no failure"));
}

} // namespace pemzo::MacBackup

Q_DECLARE_METATYPE(std::optional<pemzo::MacBackup::Failure>)

namespace pemzo::test {

// The backup failure the call throws, or none when it returns.
inline std::optional<MacBackup::Failure> backupFailureOf(const std::function<void()>& run)
{
    try {
        run();
    } catch (const MacBackup::Failure& failure) {
        return failure;
    }
    return std::nullopt;
}

} // namespace pemzo::test
