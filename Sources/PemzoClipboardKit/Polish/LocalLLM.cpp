/*
 * Builds the descriptions of the downloadable polish models from constant tables and picks one by
 * its stored id. Each factory passes a table entry and a hub base to make(), so the two catalogs
 * differ only in where their addresses point. The lookup falls back instead of failing, so callers
 * get a usable model even for an id that no longer exists.
 */
#include "PemzoClipboardKit/Polish/LocalLLM.h"

#include "PemzoVoice/Models/SpeechBase.h"

#include <QLocale>

namespace pemzo {

namespace {

// Plain char pointers keep the tables constant; QString and QUrl values are made only when a model
// is asked for.
struct Entry {
    const char* id;
    const char* name;
    const char* path; // on the hub
    qint64 bytes;
    const char* sha256; // of the published file
    const char* blurb;
};

const Entry e4b{"gemma4-e4b-q4_0", "Gemma 4 E4B",
                "/google/gemma-4-E4B-it-qat-q4_0-gguf/resolve/main/gemma-4-E4B_q4_0-it.gguf", 5154941280,
                "676c35070db6dbe52f93e9c864ee0fba4eddea94b9c875d9cb10daff453fbaee",
                "The best of those tried: about \u00BE of a second a dictation."};
const Entry e2b{"gemma4-e2b-q4_0", "Gemma 4 E2B",
                "/google/gemma-4-E2B-it-qat-q4_0-gguf/resolve/main/gemma-4-E2B_q4_0-it.gguf", 3349516256,
                "fa401b55b07ee70a54c6dae3903c783a6e65064312529ea57175cb5f8dec6634",
                "Smaller and faster (about \u00BD a second), a little less careful."};

// The entry's path starts with "/", so the hub must not end in one. Only the blurb goes through
// UTF-8, since it holds fraction signs; the other texts are ASCII.
LocalLLM make(const Entry& entry, const QString& hub)
{
    LocalLLM model;
    model.id = QString::fromLatin1(entry.id);
    model.name = QString::fromLatin1(entry.name);
    model.url = QUrl(hub + QString::fromLatin1(entry.path));
    model.bytes = entry.bytes;
    model.sha256 = QString::fromLatin1(entry.sha256);
    model.blurb = QString::fromUtf8(entry.blurb);
    return model;
}

} // namespace

LocalLLM LocalLLM::gemma4E4B()
{
    return make(e4b, ModelHub::base());
}

LocalLLM LocalLLM::gemma4E2B()
{
    return make(e2b, ModelHub::base());
}

QList<LocalLLM> LocalLLM::catalog()
{
    return catalog(ModelHub::base());
}

QList<LocalLLM> LocalLLM::catalog(const QString& hub)
{
    return {make(e4b, hub), make(e2b, hub)};
}

LocalLLM LocalLLM::recommended()
{
    return gemma4E4B();
}

LocalLLM LocalLLM::named(const std::optional<QString>& id, const QList<LocalLLM>& catalog)
{
    if (id) {
        for (const LocalLLM& entry : catalog) {
            if (entry.id == *id)
                return entry;
        }
    }
    // Reached for no id as well as an unknown one. The recommended model stands in for an empty
    // catalog, where first() would be invalid.
    return catalog.isEmpty() ? recommended() : catalog.first();
}

QString LocalLLM::sizeText() const
{
    // File sizes count in powers of 1000, as file managers show them.
    return QLocale().formattedDataSize(bytes, 2, QLocale::DataSizeSIFormat);
}

} // namespace pemzo
