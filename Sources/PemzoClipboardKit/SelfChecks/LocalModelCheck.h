#pragma once

#include "PemzoClipboardKit/Polish/LocalLLM.h"
#include "PemzoClipboardKit/SelfChecks/RunLoop.h"

#include <QByteArray>
#include <QMutex>
#include <QString>

#include <QCoroTask>

#include <memory>
#include <optional>

namespace pemzo {

class CheckOutput;
class WorkFolder;

// Proves that the local model's server runs only while it is needed: it
// starts and answers, ends on a stop, on a stop while it loads and after its
// idle time, and dies with a second copy of this program killed by kill -9,
// through its guard's lifeline. It uses the model the owner downloaded,
// linked into a private scratch folder, and never downloads one.
namespace LocalModelCheck {

// The variable that may name the server program to run instead of the
// one beside this program.
inline const QString serverVariable = QStringLiteral("PEMZO_LLAMA_SERVER");
inline const QString scratchPrefix = QStringLiteral("pemzo-local-model-check-");
inline const QString orphanOption = QStringLiteral("--local-model-orphan");

// What the second copy prints, collected by the reading handler.
class LockedText {
public:
    void append(const QByteArray& bytes);
    QByteArray data() const;

private:
    mutable QMutex m_lock;
    QByteArray m_data;
};

// How long the check waits, and what it starts as the second copy.
struct Seams {
    // This program when empty.
    QString program;
    double stopLimit = 10;
    double killedLimit = 12;
    double secondStart = 60;
    double loadingLook = 5;
};

// Sets LocalModel::serverOverride from the variable when it names an
// executable file.
void useServerFromEnvironment();

// The model with `modelID`, else the owner's choice of local model.
bool run(const std::optional<QString>& modelID);
bool run(const std::optional<QString>& modelID, const Seams& seams, CheckOutput& out);

// The second copy: starts the model's server over `dir`, prints
// "server <pid>" and lives until it is killed.
[[noreturn]] void orphan(const QString& dir, const QString& model);

// A fresh private folder holding the owner's downloaded model, linked, and
// its verified stamp. Throws AudioFileReader::Problem when the model isn't
// downloaded, FileError when the folder or the link can't be made.
std::unique_ptr<WorkFolder> scratch(const LocalLLM& entry);

// The seconds until the process was gone; none when it still runs after
// `within`. An id below 1 is never looked at.
std::optional<double> gone(qint32 pid, double within);

template <typename T>
T wait(QCoro::Task<T> task)
{
    return RunLoop::finish(std::move(task), 0.05);
}

} // namespace LocalModelCheck

} // namespace pemzo
