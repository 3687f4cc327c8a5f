#pragma once

#include "PemzoVoice/TextRules/VocabEntry.h"

#include <QHash>
#include <QList>
#include <QString>

#include <functional>

namespace pemzo {

// Rewrites words the recogniser misheard into the user's vocabulary. Built
// once per vocabulary and immutable after, so any thread may call fix().
class VocabFixer final {
    Q_DISABLE_COPY(VocabFixer)
public:
    // Told one lower-cased heard word, answers whether it is an ordinary word
    // of the language. Called from every thread that calls fix().
    using CommonWordTest = std::function<bool(const QString&)>;

    // Heard-as forms (and texts) of more words than this are left out: the
    // vocabulary comes from the phone, and one form of thousands of words
    // would make every token try that many windows.
    static constexpr int longestForm = 8;

    VocabFixer(const QList<VocabEntry>& entries, CommonWordTest isCommon);

    // The text with misheard words replaced; unchanged when nothing matches.
    QString fix(const QString& text) const;

    // Lower-cased, every vowel (and y) as "a", other letters and spaces kept,
    // everything else dropped, runs collapsed and the ends trimmed:
    // 'fan tories' gives 'fan taras'.
    static QString skeleton(const QString& text);
    // A skeleton run together: no spaces, no "h" after "a", no doubled
    // letters: 'fan nat tas' gives 'fanatas'.
    static QString joined(const QString& skeleton);

    struct Target {
        QString text;      // the entry's text, written when this target matches
        int words = 0;     // runs between spaces of the form
        QString skeleton;  // of the form
        bool explicit_ = false; // a heard-as form, not the entry's own text
        bool own = false;
        QString joined;    // of the skeleton
    };

    const QList<Target>& targets() const { return m_targets; }
    // The longest run of heard words tried at one place.
    int maxWords() const { return m_maxWords; }

private:
    const Target* candidate(const QString& skeleton, int n) const;

    QList<Target> m_targets;
    int m_maxWords = 2;
    QHash<QString, qsizetype> m_exact;
    QHash<QString, qsizetype> m_joinedMap;
    CommonWordTest m_isCommon;
};

} // namespace pemzo
