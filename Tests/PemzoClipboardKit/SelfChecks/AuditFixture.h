#pragma once

#include "PemzoSyncCore/Edition.h"
#include "PemzoVoice/SelfChecks/CheckOutput.h"

#include "Support/OwnerHome.h"
#include "Support/ProgramRun.h"
#include "Support/VoiceAssets.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QTest>

#include <cmath>
#include <span>

// What the audit tests share: the made-up owner's kept dictations, the lines
// a check prints, and the program's edition.

namespace pemzo::test {

// The kept dictations the audit tests give their made-up owner, newest
// first: two spoken ones with recordings (the second under an id of fewer
// than 8 characters), one without a recording and with a long error, and
// one whose recording doesn't decode.
struct KeptDictations {
    static inline const QString heardOne = QStringLiteral("a1b2c3d4-1111-4aaa-8aaa-000000000001");
    static inline const QString shortId = QStringLiteral("rec5");
    static inline const QString unrecorded = QStringLiteral("c3d4e5f6-3333-4ccc-8ccc-000000000003");
    static inline const QString broken = QStringLiteral("d4e5f6a7-4444-4ddd-8ddd-000000000004");
    static constexpr qint64 newest = 1'750'000'000'000;

    // The dictations; none, with the reason in `failure`, without espeak-ng and sox.
    static QList<OwnerHome::Kept> all(QString* failure)
    {
        static const VoiceAssets::Speech first = VoiceAssets::speak({QStringLiteral("alpha bravo zulu")}, 0, 0.4, 0.4);
        static const VoiceAssets::Speech second =
            VoiceAssets::speak({QStringLiteral("we go home and then to the park")}, 0, 0.4, 0.4);
        if (!first.ok() || !second.ok()) {
            *failure = first.failure + second.failure;
            return {};
        }
        DictationRecord heard{.id = heardOne, .text = QStringLiteral("Charlie."), .created = newest};
        heard.heard = QStringLiteral("alpha bravo zulu");
        const DictationRecord plain{.id = shortId, .text = QStringLiteral("We go home and then to the park."),
                                    .created = newest - 1000};
        const DictationRecord failed{.id = unrecorded, .created = newest - 2000, .seconds = 3,
                                     .error = QStringLiteral("x").repeated(100)};
        const DictationRecord undecodable{.id = broken, .text = QStringLiteral("lost"), .created = newest - 3000};
        return {{heard, first.samples}, {plain, second.samples}, {failed, {}}, {undecodable, first.samples, true}};
    }
};

// The edition the program runs as, for the life of the object: its keyring
// service, not the tests' own, for an owner a child program reads.
struct ProgramEdition {
    Q_DISABLE_COPY(ProgramEdition)
    ProgramEdition() { Edition::setCurrentForTesting(Edition::personal()); }
    ~ProgramEdition() { Edition::setCurrentForTesting(std::nullopt); }
};

// The lines a check printed through its output, and what it gave.
struct CheckRun {
    QStringList lines;
    bool result = false;

    template <typename Check>
    static CheckRun of(Check check)
    {
        CheckRun run;
        CheckOutput out([&run](const QString& line) { run.lines.append(line); });
        run.result = check(out);
        return run;
    }

    // Why the lines don't match the patterns (see linesMatch); empty when they do.
    QString mismatch(const QStringList& patterns) const
    {
        QString why;
        return linesMatch(lines, patterns, &why) ? QString() : why;
    }
};

// One call of a decoder over a ramp whose sample i is i / 2^20: where its
// piece starts, its length and its seconds of context.
struct Call {
    qsizetype start = 0;
    qsizetype length = 0;
    double keepFrom = 0;

    static Call of(std::span<const float> piece, double keepFrom)
    {
        return {qsizetype(std::ldexp(piece.front(), 20)), qsizetype(piece.size()), keepFrom};
    }

    bool operator==(const Call&) const = default;
};

inline char* toString(const Call& call)
{
    return qstrdup(QString::asprintf("(%lld, %lld, %.2f)", qlonglong(call.start), qlonglong(call.length), call.keepFrom)
                       .toUtf8()
                       .constData());
}

} // namespace pemzo::test

// Skips without the owner (no keyring, no model) or espeak-ng and sox, and
// fails when the owner's history can't take the dictations.
#define KEEP_DICTATIONS(owner)                                                                                         \
    do {                                                                                                               \
        if (!(owner).isReady())                                                                                        \
            QSKIP(qPrintable((owner).failureReason()));                                                                \
        QString speechFailure;                                                                                         \
        const QList<pemzo::test::OwnerHome::Kept> kept = pemzo::test::KeptDictations::all(&speechFailure);             \
        if (kept.isEmpty())                                                                                            \
            QSKIP(qPrintable(speechFailure));                                                                          \
        QCOMPARE((owner).keep(kept), QString());                                                                       \
    } while (false)
