#pragma once

#include "PemzoSyncCore/Store/HistoryStore.h"
#include "PemzoVoice/Models/VoiceModelStore.h"
#include "Support/VoiceAssets.h"

#include <QDir>
#include <QFile>
#include <QTest>

namespace pemzo::test {

// The generated hello model as the verified stock model of the data folder,
// as a download leaves it.
inline void installHelloStock()
{
    const QString stock = QDir(HistoryStore::defaultDirectory()).filePath(QStringLiteral("Voice/stock"));
    QVERIFY(QDir().mkpath(stock));
    for (const QString& name : VoiceModelStore::needed)
        QVERIFY(QFile::copy(VoiceAssets::modelFolder(QStringLiteral("hello")) + u'/' + name, stock + u'/' + name));
    VoiceModelStore::writeStamp(stock, VoiceModelStore::needed);
}

} // namespace pemzo::test
