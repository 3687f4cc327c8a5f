/*
 * Sets up and judges the end-to-end dictation check. run() reads the recording, then makes sure
 * there is a voice model and a window system before it builds the one Run that the scenarios
 * share. Scenarios go in list order and print their own lines; the failure count kept by
 * CheckOutput, plus one for a scenario that throws, decides the verdict and the result.
 */
#include "PemzoClipboardKit/SelfChecks/DictationCheck.h"

#include "PemzoClipboardKit/SelfChecks/DictationCheckRun.h"
#include "PemzoPlatform/Settings/UserDefaults.h"
#include "PemzoSyncCore/FileError.h"
#include "PemzoVoice/SelfChecks/CheckOutput.h"
#include "PemzoVoice/SelfChecks/OwnerModel.h"
#include "PemzoVoice/SelfChecks/VoiceCheck.h"

#include <QApplication>
#include <QDir>
#include <QWidget>

#include <variant>

namespace pemzo {

namespace {

// The samples, or why there are none.
std::variant<std::vector<float>, QString> readWav(const QString& path)
{
    // Turns both kinds of read error into text, so that run() prints one line for either; other
    // exceptions pass on to the caller.
    try {
        return WAV::read(path);
    } catch (const WAV::Unsupported& problem) {
        return problem.errorDescription.value_or(QString());
    } catch (const FileError& problem) {
        return problem.reason;
    }
}

} // namespace

bool DictationCheck::run(const QString& wav, const QString& into, const std::optional<QString>& expected,
                         bool overlapOnly)
{
    CheckOutput out;
    return run(wav, into, expected, overlapOnly, Seams{}, out);
}

bool DictationCheck::run(const QString& wav, const QString& into, const std::optional<QString>& expected,
                         bool overlapOnly, const Seams& seams, CheckOutput& out)
{
    QDir().mkpath(into);
    std::variant<std::vector<float>, QString> read = readWav(wav);
    if (const QString* why = std::get_if<QString>(&read)) {
        out.line(CheckOutput::failPrefix + QStringLiteral("can't read ") + wav + QStringLiteral(" (16 kHz mono WAV): ")
                 + *why);
        return false;
    }
    std::optional<std::vector<float>> samples = std::move(std::get<std::vector<float>>(read));
    // Without a model of the owner's, the controller would fetch the stock one.
    {
        UserDefaults settings;
        if (!OwnerModel::active(settings)) {
            out.notRun(QStringLiteral("no voice model on this computer"));
            return false;
        }
    }
    // The cast gives null both for no application object and for one without widget support, so
    // either ends the check before the run is built.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
        out.notRun(QStringLiteral("it needs a window system"));
        return false;
    }

    // Built in its own try so that a failed setup is reported as not run, apart from a scenario
    // that throws later.
    std::optional<Run> check;
    try {
        check.emplace(std::move(*samples), into, expected, seams, out);
    } catch (...) {
        out.notRun(CheckOutput::describe(std::current_exception()));
        return false;
    }
    // A scenario that throws ends the run, and counts as one more failure.
    int failures = 0;
    try {
        if (overlapOnly)
            overlapRun(*check);
        else
            for (const Scenario& scenario : seams.scenarios ? *seams.scenarios : fullRun())
                scenario(*check);
        failures = out.failures();
    } catch (...) {
        out.failed(std::current_exception());
        failures = out.failures() + 1;
    }
    check->window().hide();
    if (overlapOnly)
        out.line(failures == 0 ? overlapPassedVerdict : QStringLiteral("Overlap check: %1 failed").arg(failures));
    else
        out.line(failures == 0 ? passedVerdict : QStringLiteral("Dictation check: %1 failed").arg(failures));
    // Ends the run after the verdict, with the count already taken, so its teardown can't change
    // the result.
    check.reset();
    return failures == 0;
}

QList<DictationCheck::Scenario> DictationCheck::fullRun()
{
    // Leaves out the overlap scenario, which run() reaches only through `overlapOnly`.
    return {&engineTimings, &brokenModel, &holdToTalk, &keyGestures, &afterDictating, &sayIt};
}

QStringList DictationCheck::words(const QString& text)
{
    QStringList out;
    QString word;
    for (const char32_t scalar : text.toLower().toUcs4()) {
        // Any other character ends the word, so "well-known" gives two words here, where
        // DictationAudit::words() gives one.
        if (QChar::isLetterOrNumber(scalar) || QChar::isMark(scalar) || scalar == U'\'') {
            word += QString::fromUcs4(&scalar, 1);
        } else if (!word.isEmpty()) {
            out.append(word);
            word.clear();
        }
    }
    if (!word.isEmpty())
        out.append(word);
    return out;
}

} // namespace pemzo
