#pragma once

#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <optional>

namespace pemzo {

// The self-check, audit and benchmark modes of the command line, tested in
// this order; the first one present with its required operands runs.
enum class CommandLineModeId {
    renderPreview = 1,
    uiCheck,
    voiceCheck,
    dictationCheck,
    transcribeCheck,
    transcribeBatchCheck,
    polishCheck,
    dictationAudit,
    dictationList,
    codecCheck,
    levelAudit,
    segmentAudit,
    noiseBench,
    farBench,
    farIsolate,
    publicCheck,
    callSim,
    callCheck,
    localModelOrphan,
    localModelCheck,
    memoryCheck,
    startTiming,
    micReleaseCheck,
    micModeCheck,
    micFloor,
    beamAudit,
};

// One mode to run, with its operands by name (see each mode's reader in the .cpp).
struct CommandLineRequest {
    CommandLineModeId id = CommandLineModeId::renderPreview;
    QString option;
    QVariantMap operands;
};

namespace CommandLineModes {

// What the scan of the arguments decided.
struct Scan {
    // An argument after the program path begins with "--" but not "--link-code".
    bool headless = false;
    // Lowered to nice 19, and with idle disk I/O, before the mode runs.
    bool lowPriority = false;
    bool idleIO = false;
    std::optional<CommandLineRequest> request;
};

// The first mode of the table present with its required operands.
Scan scan(const QStringList& arguments);

// The argument after the first one equal to name.
std::optional<QString> opt(const QString& name, const QStringList& arguments);
// A decimal integer with an optional sign and nothing else.
std::optional<qint64> wholeNumber(const QString& text);
// A decimal floating-point number without leading space.
std::optional<double> fractionalNumber(const QString& text);

QString optionName(CommandLineModeId id);
// Modes that draw windows run on Qt's offscreen platform; the others need no GUI.
bool drawsWindows(CommandLineModeId id);

// The runner of each mode gives the process's exit status. Until a mode's
// check is built its runner prints "not built" and gives 1.
using Runner = std::function<int(const CommandLineRequest&)>;
void registerRunner(CommandLineModeId id, Runner runner);
int run(const CommandLineRequest& request);

// Applies the scan's priority decisions to this process (nice 19, idle I/O).
void applyPriority(const Scan& scan);

} // namespace CommandLineModes

} // namespace pemzo
