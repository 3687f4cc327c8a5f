#include "PemzoClipboardKit/Polish/LocalLLM.h"

#include <QLocale>

namespace pemzo {

LocalLLM LocalLLM::recommended()
{
    LocalLLM model;
    model.id = QStringLiteral("gemma4-e4b-q4_0");
    model.name = QStringLiteral("Gemma 4 E4B");
    model.bytes = 5154941280;
    model.blurb = QStringLiteral("The best of those tried: about \u00BE of a second a dictation.");
    return model;
}

QString LocalLLM::sizeText() const
{
    // File sizes count in powers of 1000, as file managers show them.
    return QLocale().formattedDataSize(bytes, 2, QLocale::DataSizeSIFormat);
}

} // namespace pemzo
