#include "PemzoClipboardKit/Diagnostics/DiagnosticChecks.h"

#include <QLocale>

#include <algorithm>

namespace pemzo {

namespace DiagnosticChecks {

namespace {

const QString dot = QStringLiteral(" · ");

DiagnosticCheck check(const QString& id, const QString& title, const QString& detail, bool ok,
                      std::optional<QString> fix = std::nullopt)
{
    return DiagnosticCheck{id, title, detail, ok, std::move(fix)};
}

} // namespace

QList<DiagnosticCheck> make(const Inputs& inputs)
{
    return {microphone(inputs), accessibility(inputs), voiceModel(inputs), shortcuts(inputs),
            sync(inputs),       polishing(inputs),     memory(inputs)};
}

DiagnosticCheck microphone(const Inputs& inputs)
{
    const QString id = QStringLiteral("mic");
    const QString title = QStringLiteral("Microphone");
    switch (inputs.permission) {
    case AudioCapture::Permission::denied:
        // The desktop has no microphone privacy page to open, so no button.
        return check(id, title,
                     QStringLiteral("Not allowed: dictation can't hear you. Allow the microphone for Pemzo in your "
                                    "desktop's privacy settings."),
                     false);
    case AudioCapture::Permission::undetermined:
        return check(id, title, QStringLiteral("Not asked yet: you're asked the first time you dictate."), false,
                     QStringLiteral("Allow…"));
    case AudioCapture::Permission::granted:
        break;
    }
    QString detail = QStringLiteral("Allowed") + dot + inputs.inputDevice.value_or(QStringLiteral("no input device"));
    if (inputs.reduceNoise)
        detail += dot + QStringLiteral("background noise reduced");
    detail += QLatin1Char('.');
    return check(id, title, detail, inputs.inputDevice.has_value(), QStringLiteral("Test"));
}

DiagnosticCheck accessibility(const Inputs& inputs)
{
    const QString id = QStringLiteral("accessibility");
    const QString title = QStringLiteral("Accessibility");
    if (inputs.trusted)
        return check(id, title, QStringLiteral("Allowed: Pemzo can paste for you and see keys on their own."), true);
    // Nothing on this computer can allow synthetic keys, so there is no button.
    return check(id, title,
                 QStringLiteral("Not available: this display takes no synthetic key presses (XTest), so choosing a "
                                "clip only copies it for you to paste with Ctrl+V."),
                 false);
}

DiagnosticCheck voiceModel(const Inputs& inputs)
{
    bool ready = inputs.hasModelFolder && !inputs.engineProblem;
    QString detail;
    if (inputs.engineProblem) {
        detail = *inputs.engineProblem;
    } else if (!inputs.hasModelFolder) {
        detail = inputs.modelComing ? QStringLiteral("Downloading now: about 680 MB, once.")
                                    : QStringLiteral("Not on this computer yet: about 680 MB, once.");
    } else if (inputs.damagedFiles) {
        detail = inputs.modelLabel + QStringLiteral(" is damaged (") + inputs.damagedFiles->join(QStringLiteral(", "))
            + QStringLiteral("): repair downloads it again.");
        ready = false;
    } else {
        detail = inputs.modelLabel + dot + inputs.modelSize + dot
            + (inputs.engineLoaded ? QStringLiteral("loaded") : QStringLiteral("loads when you dictate"))
            + QLatin1Char('.');
    }
    bool ok = ready;
    if (inputs.modelFailure) {
        detail = *inputs.modelFailure;
        ok = false;
    }
    std::optional<QString> fix;
    // While one comes there's nothing to press.
    if (!ok && !(inputs.modelComing && !inputs.hasModelFolder && !inputs.engineProblem))
        fix = inputs.hasModelFolder ? QStringLiteral("Repair") : QStringLiteral("Download");
    return check(QStringLiteral("model"), QStringLiteral("Voice model"), detail, ok, fix);
}

DiagnosticCheck shortcuts(const Inputs& inputs)
{
    const QString id = QStringLiteral("keys");
    const QString title = QStringLiteral("Shortcuts");
    // A taken action without a binding names nothing, so it counts as none.
    QStringList takenLabels;
    for (const DictationAction action : inputs.taken) {
        const auto binding = inputs.bindings.constFind(action);
        if (binding != inputs.bindings.constEnd())
            takenLabels.append(binding->label());
    }
    if (!takenLabels.isEmpty())
        return check(id, title,
                     QStringLiteral("Another app already uses ") + takenLabels.join(QStringLiteral(", "))
                         + QStringLiteral(": pick another in Shortcuts."),
                     false, shortcutsFix);

    const bool needsTap = std::any_of(inputs.bindings.cbegin(), inputs.bindings.cend(),
                                      [](const Hotkey& hotkey) { return hotkey.needsEventTap(); })
        || std::any_of(inputs.modeHotkeys.cbegin(), inputs.modeHotkeys.cend(),
                       [](const Hotkey& hotkey) { return hotkey.needsEventTap(); });
    if (needsTap && !inputs.tapRunning)
        return check(id, title, QStringLiteral("Keys on their own and keys in a row need Accessibility."), false,
                     shortcutsFix);

    if (inputs.secureInput) {
        const bool ok = !inputs.bindings.isEmpty();
        return check(id, title,
                     QStringLiteral("Secure input is on in ") + inputs.secureApp.value_or(QStringLiteral("another app"))
                         + QStringLiteral(": keys on their own can't be seen until it's off."),
                     ok, ok ? std::nullopt : std::optional<QString>(shortcutsFix));
    }
    if (inputs.bindings.isEmpty())
        return check(id, title, QStringLiteral("No dictation shortcut set."), false, shortcutsFix);
    return check(id, title, QStringLiteral("Working."), true);
}

DiagnosticCheck sync(const Inputs& inputs)
{
    const QString id = QStringLiteral("sync");
    const QString title = QStringLiteral("Sync with your ") + inputs.phoneWord;
    if (!inputs.linked)
        return check(id, title, QStringLiteral("Not linked."), false, QStringLiteral("Link…"));
    return check(id, title, inputs.syncStatus, inputs.syncOk,
                 inputs.syncOk ? std::nullopt : std::optional<QString>(QStringLiteral("Sync Now")));
}

DiagnosticCheck polishing(const Inputs& inputs)
{
    const QString id = QStringLiteral("polish");
    const QString title = QStringLiteral("Polishing");
    if (inputs.polishOff)
        return check(id, title, QStringLiteral("Off: every style types what was heard."), true);
    if (!inputs.engineNames.isEmpty())
        return check(id, title,
                     QStringLiteral("Polishing with ") + inputs.engineNames.join(QStringLiteral(", then "))
                         + QStringLiteral(". Style in use: ") + inputs.modeName + QLatin1Char('.'),
                     true);
    return check(id, title,
                 QStringLiteral("Nothing to polish with: add a Groq key or download this computer's model. Styles "
                                "type what was heard meanwhile."),
                 false, QStringLiteral("Styles…"));
}

DiagnosticCheck memory(const Inputs& inputs)
{
    QString detail = QStringLiteral("Pemzo ") + memorySize(inputs.appFootprint);
    if (inputs.localModelFootprint != 0)
        detail += QStringLiteral(", this computer's model ") + memorySize(inputs.localModelFootprint);
    if (inputs.engineLoaded)
        detail += QStringLiteral(" (the voice model is loaded)");
    detail += QLatin1Char('.');
    const bool freeable = inputs.localModelFootprint != 0 || inputs.engineLoaded;
    return check(QStringLiteral("memory"), QStringLiteral("Memory"), detail, true,
                 freeable ? std::optional<QString>(QStringLiteral("Free Memory")) : std::nullopt);
}

qint64 problems(const QList<DiagnosticCheck>& checks)
{
    return std::count_if(checks.cbegin(), checks.cend(), [](const DiagnosticCheck& c) { return !c.ok; });
}

QString memorySize(qint64 bytes)
{
    return QLocale().formattedDataSize(bytes, 1, QLocale::DataSizeTraditionalFormat);
}

QString fileSize(qint64 bytes)
{
    return QLocale().formattedDataSize(bytes, 1, QLocale::DataSizeSIFormat);
}

QString groqEngine(const QString& model)
{
    return QStringLiteral("Groq (") + model + QLatin1Char(')');
}

QString localEngine(const QString& name)
{
    return QStringLiteral("this computer (") + name + QLatin1Char(')');
}

} // namespace DiagnosticChecks

} // namespace pemzo
