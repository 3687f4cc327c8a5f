#pragma once

// For voice tests only: they link PemzoVoice, which the rest of the support
// code doesn't.

#include "PemzoVoice/Models/VoiceModelStore.h"

#include "Support/ModelFiles.h"
#include "Support/VoiceAssets.h"

#include <QFile>

namespace pemzo::test {

// The generated model's four files as a store's stock parts, with their real
// sizes and digests, downloaded from `base` (a ModelFileServer over the
// model's folder). Empty when the model fixture hasn't run.
inline QList<VoiceModelStore::Part> generatedStockParts(const QString& base,
                                                        const QString& variant = QStringLiteral("tiny"))
{
    QList<VoiceModelStore::Part> parts;
    for (const QString& name : VoiceModelStore::needed) {
        QFile file(VoiceAssets::modelFolder(variant) + u'/' + name);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        const QByteArray bytes = file.readAll();
        parts.append({name, bytes.size(), sha256Hex(bytes), base});
    }
    return parts;
}

} // namespace pemzo::test
