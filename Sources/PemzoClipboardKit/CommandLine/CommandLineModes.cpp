#include "PemzoClipboardKit/CommandLine/CommandLineModes.h"

#include <QHash>
#include <QRegularExpression>

#include <cstdio>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace pemzo {

namespace {

using Id = CommandLineModeId;

const QString farBenchDefaultOut = QStringLiteral("far-bench.json");
const QStringList lowPriorityNames{"--level-audit", "--segment-audit", "--dictation-audit",
                                   "--noise-bench", "--beam-audit",    "--far-bench"};

struct ModeSpec {
    Id id;
    const char* option;
};

constexpr ModeSpec table[] = {
    {Id::renderPreview, "--render-preview"},
    {Id::uiCheck, "--ui-check"},
    {Id::voiceCheck, "--voice-check"},
    {Id::dictationCheck, "--dictation-check"},
    {Id::transcribeCheck, "--transcribe-check"},
    {Id::transcribeBatchCheck, "--transcribe-batch-check"},
    {Id::polishCheck, "--polish-check"},
    {Id::dictationAudit, "--dictation-audit"},
    {Id::dictationList, "--dictation-list"},
    {Id::codecCheck, "--codec-check"},
    {Id::levelAudit, "--level-audit"},
    {Id::segmentAudit, "--segment-audit"},
    {Id::noiseBench, "--noise-bench"},
    {Id::farBench, "--far-bench"},
    {Id::farIsolate, "--far-isolate"},
    {Id::publicCheck, "--public-check"},
    {Id::callSim, "--call-sim"},
    {Id::callCheck, "--call-check"},
    {Id::localModelOrphan, "--local-model-orphan"},
    {Id::localModelCheck, "--local-model-check"},
    {Id::memoryCheck, "--memory-check"},
    {Id::startTiming, "--start-timing"},
    {Id::micReleaseCheck, "--mic-release-check"},
    {Id::micModeCheck, "--mic-mode-check"},
    {Id::micFloor, "--mic-floor"},
    {Id::beamAudit, "--beam-audit"},
};

// The operands after the first occurrence of a mode's option.
class Operands {
public:
    Operands(const QStringList& arguments, qsizetype optionIndex)
        : m_arguments(arguments), m_start(optionIndex + 1)
    {
    }

    bool has(qsizetype count) const { return m_start + count <= m_arguments.size(); }
    QString at(qsizetype i) const { return m_arguments.at(m_start + i); }
    std::optional<QString> optionalAt(qsizetype i) const
    {
        return has(i + 1) ? std::optional<QString>(at(i)) : std::nullopt;
    }
    // An optional operand that is not taken when it begins with "--".
    std::optional<QString> plainAt(qsizetype i) const
    {
        auto value = optionalAt(i);
        return value && !value->startsWith(QLatin1String("--")) ? value : std::nullopt;
    }
    QStringList from(qsizetype i) const { return m_arguments.mid(m_start + i); }

private:
    const QStringList& m_arguments;
    qsizetype m_start;
};

bool flag(const QString& name, const QStringList& arguments)
{
    return arguments.contains(name);
}

void putLimit(QVariantMap& out, const Operands& operands)
{
    if (const auto text = operands.optionalAt(0)) {
        if (const auto limit = CommandLineModes::wholeNumber(*text))
            out.insert("limit", *limit);
    }
}

// Fills the operands of a mode; false when required ones are missing.
bool readOperands(Id id, const Operands& ops, const QStringList& args, QVariantMap& out)
{
    switch (id) {
    case Id::renderPreview:
        if (!ops.has(1))
            return false;
        out.insert("folder", ops.at(0));
        if (const auto name = ops.plainAt(1))
            out.insert("name", *name);
        return true;
    case Id::uiCheck:
    case Id::polishCheck:
    case Id::publicCheck: {
        if (!ops.has(1))
            return false;
        const char* key = id == Id::uiCheck ? "folder" : id == Id::polishCheck ? "model" : "out";
        out.insert(key, ops.at(0));
        return true;
    }
    case Id::voiceCheck:
        if (!ops.has(1))
            return false;
        out.insert("wav", ops.at(0));
        if (const auto model = ops.optionalAt(1))
            out.insert("model", *model);
        return true;
    case Id::dictationCheck:
        if (!ops.has(2))
            return false;
        out.insert("wav", ops.at(0));
        out.insert("out", ops.at(1));
        if (const auto expected = ops.plainAt(2))
            out.insert("expected", *expected);
        out.insert("overlapOnly", flag("--overlap", args));
        return true;
    case Id::transcribeCheck: {
        if (!ops.has(1))
            return false;
        out.insert("file", ops.at(0));
        if (const auto file = ops.plainAt(1))
            out.insert("out", *file);
        if (const auto workers = CommandLineModes::opt("--workers", args)) {
            if (const auto n = CommandLineModes::wholeNumber(*workers))
                out.insert("workers", *n);
        }
        out.insert("compare", flag("--compare", args));
        return true;
    }
    case Id::transcribeBatchCheck:
        if (!ops.has(2))
            return false;
        out.insert("out", ops.at(0));
        out.insert("inputs", ops.from(1));
        return true;
    case Id::dictationAudit:
    case Id::dictationList:
    case Id::codecCheck:
    case Id::levelAudit:
    case Id::segmentAudit:
        putLimit(out, ops);
        return true;
    case Id::noiseBench:
        if (!ops.has(3))
            return false;
        out.insert("takes", CommandLineModes::wholeNumber(ops.at(0)).value_or(24));
        out.insert("demand", ops.at(1));
        out.insert("denoisers", ops.at(2));
        return true;
    case Id::farBench: {
        if (!ops.has(1))
            return false;
        out.insert("dir", ops.at(0));
        const QString ways = CommandLineModes::opt("--ways", args).value_or(QStringLiteral("shipped"));
        out.insert("ways", ways.split(',', Qt::SkipEmptyParts));
        out.insert("vocabSpec", CommandLineModes::opt("--vocab", args).value_or(QStringLiteral("owner")));
        if (const auto room = CommandLineModes::opt("--room", args)) {
            if (const auto value = CommandLineModes::fractionalNumber(*room))
                out.insert("room", *value);
        }
        QVariantList shard;
        for (const QString& piece :
             CommandLineModes::opt("--shard", args).value_or(QStringLiteral("0/1")).split('/', Qt::SkipEmptyParts)) {
            if (const auto n = CommandLineModes::wholeNumber(piece))
                shard.append(*n);
        }
        if (shard.size() == 2)
            out.insert("shard", shard);
        out.insert("out", CommandLineModes::opt("--out", args).value_or(farBenchDefaultOut));
        if (const auto model = CommandLineModes::opt("--model", args))
            out.insert("model", *model);
        return true;
    }
    case Id::farIsolate: {
        if (!ops.has(2))
            return false;
        out.insert("dir", ops.at(0));
        out.insert("out", ops.at(1));
        double mix = 100;
        if (const auto text = CommandLineModes::opt("--mix", args))
            mix = CommandLineModes::fractionalNumber(*text).value_or(100);
        out.insert("mix", mix);
        out.insert("highQuality", flag("--hq", args));
        return true;
    }
    case Id::callSim:
        if (!ops.has(2))
            return false;
        out.insert("voiceProcessing", ops.at(0) == QLatin1String("vp"));
        out.insert("seconds", CommandLineModes::fractionalNumber(ops.at(1)).value_or(5));
        out.insert("resilient", true);
        return true;
    case Id::callCheck: {
        const qsizetype explore = args.indexOf(QStringLiteral("--explore"));
        if (explore >= 0)
            out.insert("explore", args.mid(explore + 1));
        return true;
    }
    case Id::localModelOrphan:
        if (!ops.has(2))
            return false;
        out.insert("dir", ops.at(0));
        out.insert("model", ops.at(1));
        return true;
    case Id::localModelCheck:
        if (const auto model = ops.optionalAt(0))
            out.insert("modelID", *model);
        return true;
    case Id::startTiming:
        out.insert("voiceProcessing", !flag("--raw", args));
        return true;
    case Id::micModeCheck: {
        double seconds = 0;
        if (const auto text = ops.optionalAt(0))
            seconds = CommandLineModes::fractionalNumber(*text).value_or(0);
        out.insert("seconds", seconds);
        return true;
    }
    case Id::memoryCheck:
    case Id::micReleaseCheck:
    case Id::micFloor:
    case Id::beamAudit:
        return true;
    }
    return false;
}

QHash<Id, CommandLineModes::Runner>& runners()
{
    static QHash<Id, CommandLineModes::Runner> table;
    return table;
}

} // namespace

namespace CommandLineModes {

std::optional<QString> opt(const QString& name, const QStringList& arguments)
{
    const qsizetype index = arguments.indexOf(name);
    if (index < 0 || index + 1 >= arguments.size())
        return std::nullopt;
    return arguments.at(index + 1);
}

std::optional<qint64> wholeNumber(const QString& text)
{
    static const QRegularExpression shape(QStringLiteral("^[+-]?[0-9]+$"));
    if (!shape.match(text).hasMatch())
        return std::nullopt;
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

std::optional<double> fractionalNumber(const QString& text)
{
    static const QRegularExpression shape(QStringLiteral("^[+-]?([0-9]+\\.?[0-9]*|\\.[0-9]+)([eE][+-]?[0-9]+)?$"));
    if (!shape.match(text).hasMatch())
        return std::nullopt;
    bool ok = false;
    const double value = text.toDouble(&ok);
    return ok ? std::optional<double>(value) : std::nullopt;
}

QString optionName(CommandLineModeId id)
{
    return QString::fromLatin1(table[int(id) - 1].option);
}

bool drawsWindows(CommandLineModeId id)
{
    return id == Id::renderPreview || id == Id::uiCheck || id == Id::dictationCheck || id == Id::transcribeCheck
        || id == Id::publicCheck;
}

Scan scan(const QStringList& arguments)
{
    Scan result;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments.at(i);
        if (argument.startsWith(QLatin1String("--")) && !argument.startsWith(QLatin1String("--link-code"))) {
            result.headless = true;
            break;
        }
    }

    for (const ModeSpec& mode : table) {
        if (mode.id == Id::levelAudit) {
            // Lowered before it is known which later mode runs.
            for (const QString& name : lowPriorityNames) {
                if (arguments.contains(name)) {
                    result.lowPriority = true;
                    result.idleIO = true;
                    break;
                }
            }
        }
        const QString option = QString::fromLatin1(mode.option);
        const qsizetype index = arguments.indexOf(option);
        if (index < 0)
            continue;
        QVariantMap operands;
        if (!readOperands(mode.id, Operands(arguments, index), arguments, operands))
            continue;
        if (mode.id == Id::dictationAudit) {
            result.lowPriority = true;
            result.idleIO = true;
        } else if (mode.id == Id::codecCheck) {
            result.lowPriority = true;
        }
        result.request = CommandLineRequest{mode.id, option, operands};
        break;
    }
    return result;
}

void registerRunner(CommandLineModeId id, Runner runner)
{
    runners().insert(id, std::move(runner));
}

int run(const CommandLineRequest& request)
{
    const auto found = runners().constFind(request.id);
    if (found == runners().constEnd() || !*found) {
        std::printf("%s: not built\n", qPrintable(request.option));
        std::fflush(stdout);
        return 1;
    }
    return (*found)(request);
}

void applyPriority(const Scan& scan)
{
    if (scan.lowPriority)
        setpriority(PRIO_PROCESS, 0, 19);
    if (scan.idleIO) {
        // ioprio_set(IOPRIO_WHO_PROCESS, self, IOPRIO_CLASS_IDLE): disk I/O only when the disk is otherwise idle.
        constexpr int whoProcess = 1;
        constexpr int classIdle = 3;
        constexpr int classShift = 13;
        syscall(SYS_ioprio_set, whoProcess, 0, classIdle << classShift);
    }
}

} // namespace CommandLineModes

} // namespace pemzo
