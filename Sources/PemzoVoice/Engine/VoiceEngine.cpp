/*
 * Sets up a speech recognizer from a model folder and the user's vocabulary, then turns audio into
 * corrected text. The constructor writes the work files the recognizer reads (runtime settings
 * and, when hotwords are used, the phrases and a token list), so they must exist before the
 * recognizer is built. decode() runs the recognizer one call at a time, cuts away text that
 * belongs to earlier context, and lets the vocabulary fixer go over the rest. A file that can't be
 * read or written throws FileError with its path.
 */
#include "PemzoVoice/Engine/VoiceEngine.h"

#include "PemzoPlatform/Settings/DataPaths.h"
#include "PemzoSyncCore/Edition.h"
#include "PemzoVoice/Models/SpeechBase.h"
#include "PemzoVoice/TextRules/Characters.h"
#include "PemzoVoice/TextRules/ContextCut.h"
#include "PemzoVoice/VoiceLog.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMutexLocker>
#include <QSaveFile>
#include <QSet>

#include <algorithm>
#include <charconv>

namespace pemzo {

namespace {

// In ONNX Runtime these keep idle worker threads from busy-waiting for work. runtimeConfig()
// compares the file with this text, so a change here rewrites the file on the next start.
const QString runtimeSettings = QStringLiteral(
    "SessionConfig.session.intra_op.allow_spinning=0\n"
    "SessionConfig.session.inter_op.allow_spinning=0\n");

// The work files name the user's words, so they are the owner's alone.
void writeAtomically(const QString& path, const QString& text)
{
    // QSaveFile writes to a temporary file and replaces the target on commit, so a failure at any
    // step leaves the previous file as it was.
    QSaveFile file(path);
    const QByteArray bytes = text.toUtf8();
    if (!file.open(QIODevice::WriteOnly))
        throw VoiceEngine::FileError(path, file.errorString());
    // Narrowed before the first write, not after the commit.
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    if (file.write(bytes) != bytes.size()) {
        // Read first, because cancelWriting() puts an error text of its own in place of the real
        // reason.
        const QString reason = file.errorString();
        file.cancelWriting();
        throw VoiceEngine::FileError(path, reason);
    }
    if (!file.commit())
        throw VoiceEngine::FileError(path, file.errorString());
}

// Accepts one leading sign and then ASCII digits only; a sign alone or an empty text is refused.
bool isDecimalInteger(QStringView text)
{
    if (text.startsWith(u'-') || text.startsWith(u'+'))
        text = text.mid(1);
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

// A phrase comes from the phone: a control character would break the file's
// lines, so it becomes a space, and a phrase left empty is no phrase.
QString hotwordPhrase(const QString& text)
{
    QString phrase = text;
    // Typographic and plain apostrophes become one form, so two spellings of a phrase that differ
    // only in that count as duplicates later.
    phrase.replace(u'\u2019', u'\'');
    for (QChar& c : phrase) {
        if (c.category() == QChar::Other_Control)
            c = u' ';
    }
    return phrase.trimmed();
}

int letterCount(const QString& phrase)
{
    const QList<QStringView> characters = Characters::split(phrase);
    return int(std::count_if(characters.begin(), characters.end(), Characters::isLetter));
}

// The shortest text that reads back as the same float, always with a
// fractional part: 1.0, 0.5, 0.75.
QString scoreText(float score)
{
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, score);
    QString text = QString::fromLatin1(buffer, result.ptr - buffer);
    // The test for "n" catches both "inf" and "nan", and an exponent form is left alone too. So 1
    // becomes "1.0", while 0.75 and 1e+20 stay as they are.
    if (!text.contains(u'.') && !text.contains(u'e') && !text.contains(u'n'))
        text += QStringLiteral(".0");
    return text;
}

} // namespace

QString VoiceEngine::runtimeConfig(const QString& work)
{
    const QString path = QDir(work).filePath(QString::fromLatin1(runtimeConfigFile));
    QFile file(path);
    // An unchanged file is reused without a write. One that is absent, unreadable or different
    // falls through and is replaced.
    if (file.open(QIODevice::ReadOnly) && QString::fromUtf8(file.readAll()) == runtimeSettings)
        return path;
    file.close();
    writeAtomically(path, runtimeSettings);
    return path;
}

// Writes two files: the model's tokens with a score for each, and the phrases with their boosts.
// Both are rewritten on each call, so they follow the model and vocabulary passed in.
std::pair<QString, QString> VoiceEngine::hotwordFiles(const QString& modelDir, const QList<VocabEntry>& vocab,
                                                      float scale, const QString& work)
{
    const QString tokensPath = QDir(modelDir).filePath(QString::fromLatin1(tokensFile));
    QFile tokens(tokensPath);
    if (!tokens.open(QIODevice::ReadOnly))
        throw FileError(tokensPath, tokens.errorString());
    const QString tokenText = QString::fromUtf8(tokens.readAll());

    QString bpe;
    for (QStringView line : QStringView(tokenText).split(u'\n', Qt::SkipEmptyParts)) {
        // The id follows the last space, so a token that itself contains a space stays whole.
        const qsizetype space = line.lastIndexOf(u' ');
        if (space < 0)
            continue;
        const QStringView token = line.left(space);
        const QStringView id = line.mid(space + 1);
        if (token.isEmpty() || !isDecimalInteger(id) || token == u"<blk>")
            continue;
        // The negated id serves as the score, so tokens early in the list rank higher: "the 5"
        // becomes "the", a tab and "-5". The unknown token gets 0 whatever its id.
        const QString score = token == u"<unk>" ? QStringLiteral("0") : QString::number(-id.toLongLong());
        bpe += token;
        bpe += u'\t' + score + u'\n';
    }
    if (bpe.isEmpty())
        bpe = QStringLiteral("\n");
    const QString bpePath = QDir(work).filePath(QString::fromLatin1(bpeVocabFile));
    writeAtomically(bpePath, bpe);

    QString hotwords;
    QSet<QString> seen;
    for (const VocabEntry& entry : vocab) {
        const QString phrase = hotwordPhrase(entry.text);
        // Compared after the clean-up, so entries that differ only in outer spaces or apostrophe
        // style give one line, at the place of the first.
        if (phrase.isEmpty() || seen.contains(phrase))
            continue;
        seen.insert(phrase);
        const int letters = letterCount(phrase);
        // Short words get less boost. At scale 0.5, a word of seven letters gets 0.75, one of five
        // gets 0.5 and one of four gets 0.25; a phrase with a space gets 0.75 however short it is.
        const float weight = (letters > 6 || phrase.contains(u' ')) ? 1.5f : letters > 4 ? 1.0f : 0.5f;
        hotwords += phrase + QStringLiteral(" :") + scoreText(scale * weight) + u'\n';
    }
    const QString hotwordsPath = QDir(work).filePath(QString::fromLatin1(hotwordsFile));
    writeAtomically(hotwordsPath, hotwords);
    return {hotwordsPath, bpePath};
}

VoiceEngine::VoiceEngine(const QString& modelDir, const QList<VocabEntry>& vocab, bool personal, int32_t threads,
                         const QString& work, std::shared_ptr<const Sherpa> sherpa,
                         VocabFixer::CommonWordTest isCommon, bool hotwords, int32_t beams,
                         std::optional<float> hotwordScale)
    : m_modelDir(modelDir), m_personal(personal)
{
    QElapsedTimer clock;
    clock.start();
    // Comes first because the settings and hotword files below are written into this folder.
    if (!DataPaths::ensurePrivateFolder(work))
        throw FileError(work, QStringLiteral("the work folder can't be created"));

    const QDir model(modelDir);
    OfflineRecognizer::Config config(model.filePath(QString::fromLatin1(encoderFile)),
                                     model.filePath(QString::fromLatin1(decoderFile)),
                                     model.filePath(QString::fromLatin1(joinerFile)),
                                     model.filePath(QString::fromLatin1(tokensFile)));
    config.threads = threads;
    // The settings file's path travels inside the provider string, after the colon.
    config.provider = QStringLiteral("cpu:") + runtimeConfig(work);
    config.maxActivePaths = beams;
    if (hotwords && !vocab.isEmpty()) {
        // A scale from the caller wins. Otherwise a personal or fine-tuned model gets half the
        // boost of a plain one.
        const float scale = hotwordScale ? *hotwordScale : (personal || SpeechBase::fineTuned(Edition::current())) ? 0.5f : 1.0f;
        const auto [hotwordsPath, bpePath] = hotwordFiles(modelDir, vocab, scale, work);
        config.hotwordsFile = hotwordsPath;
        config.bpeVocab = bpePath;
    }
    m_recognizer = std::make_unique<OfflineRecognizer>(config, std::move(sherpa));
    // Depends on the vocabulary alone, so the words are still corrected in the text when hotwords
    // are turned off.
    if (!vocab.isEmpty())
        m_fixer = std::make_unique<VocabFixer>(vocab, std::move(isCommon));
    m_loadSeconds = clock.nsecsElapsed() / 1e9;
    qCInfo(voiceLog).nospace() << "engine: loaded " << modelDir << " in " << m_loadSeconds << " s ("
                               << (config.hotwordsFile ? "beam search" : "greedy") << ", " << vocab.size()
                               << " words)";
}

QString VoiceEngine::decode(std::span<const float> samples, double keepFrom) const
{
    // Too short a piece gives empty text without waiting for the lock.
    if (qsizetype(samples.size()) < shortestPiece)
        return {};
    Recognition recognition;
    {
        // Only the recognizer call is serialized. Its result is local, so the text work below can
        // overlap between threads.
        QMutexLocker locker(&m_decoding);
        recognition = m_recognizer->decode(samples);
    }
    // A positive keepFrom, in the same seconds as the timestamps, selects the text from the timed
    // tokens; zero or less takes the recognizer's whole text.
    QString text = keepFrom > 0
        ? ContextCut::after(recognition.tokens, recognition.timestamps, keepFrom)
        : ContextCut::trimmedHorizontally(recognition.text);
    // Runs after the cut, so the fixer sees only the text that will be returned.
    if (m_fixer)
        text = m_fixer->fix(text);
    return text;
}

} // namespace pemzo
