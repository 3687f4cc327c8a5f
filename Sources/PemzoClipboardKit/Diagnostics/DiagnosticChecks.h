#pragma once

#include "PemzoClipboardKit/Diagnostics/DiagnosticCheck.h"
#include "PemzoClipboardKit/Keyboard/DictationAction.h"
#include "PemzoVoice/Capture/AudioCapture.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace pemzo {

// The seven checks of the Advanced page, from what the controller read of
// its parts. Pure: every state, missing parts included, gives a sentence.
namespace DiagnosticChecks {

struct Inputs {
    // Microphone.
    AudioCapture::Permission permission = AudioCapture::Permission::granted;
    std::optional<QString> inputDevice; // the device's summary
    bool reduceNoise = false;
    // Accessibility.
    bool trusted = true;
    // Voice model.
    std::optional<QString> engineProblem;
    bool hasModelFolder = false;
    QString modelLabel;
    std::optional<QStringList> damagedFiles; // the folder's health said damaged
    QString modelSize;
    bool engineLoaded = false;
    std::optional<QString> modelFailure; // the update's failed phase
    bool modelComing = false; // a download or install runs
    // Shortcuts.
    DictationBindings bindings;
    QList<DictationAction> taken;
    QList<Hotkey> modeHotkeys;
    bool tapRunning = false;
    bool secureInput = false;
    std::optional<QString> secureApp;
    // Sync.
    QString phoneWord;
    bool linked = false;
    QString syncStatus; // the status line's text
    bool syncOk = false; // connected or paused
    // Polishing.
    bool polishOff = false;
    QStringList engineNames; // "Groq (model)", "this computer (model)"
    QString modeName;
    // Memory.
    qint64 appFootprint = 0;
    qint64 localModelFootprint = 0; // 0 when its server doesn't run
};

inline const QString shortcutsFix = QStringLiteral("Shortcuts…");

QList<DiagnosticCheck> make(const Inputs& inputs);
DiagnosticCheck microphone(const Inputs& inputs);
DiagnosticCheck accessibility(const Inputs& inputs);
DiagnosticCheck voiceModel(const Inputs& inputs);
DiagnosticCheck shortcuts(const Inputs& inputs);
DiagnosticCheck sync(const Inputs& inputs);
DiagnosticCheck polishing(const Inputs& inputs);
DiagnosticCheck memory(const Inputs& inputs);

qint64 problems(const QList<DiagnosticCheck>& checks);
// Sizes of memory ("312.4 MB", 1024-based) and of files (1000-based).
QString memorySize(qint64 bytes);
QString fileSize(qint64 bytes);
// "Groq (model)" and "this computer (name)".
QString groqEngine(const QString& model);
QString localEngine(const QString& name);

} // namespace DiagnosticChecks

} // namespace pemzo
