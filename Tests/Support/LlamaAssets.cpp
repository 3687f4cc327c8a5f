/*
 * Locates the llama-server binary and the tiny model under the build folder, and makes the model
 * on demand by running a Python script. The model counts as present only together with its answer
 * file. Errors travel as strings, where an empty one means success, so a test can use the result
 * directly as its reason to skip.
 */
#include "Support/LlamaAssets.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>

#if !defined(PEMZO_BUILD_DIR) || !defined(PEMZO_SOURCE_DIR) || !defined(PEMZO_PYTHON3) || !defined(PEMZO_LLAMA_DIR)
#error "the llama assets need PEMZO_BUILD_DIR, PEMZO_SOURCE_DIR, PEMZO_PYTHON3 and PEMZO_LLAMA_DIR"
#endif

namespace pemzo::test::LlamaAssets {

QString server()
{
    return QStringLiteral(PEMZO_BUILD_DIR "/Sources/PemzoClipboard/Helpers/llama/llama-server");
}

QString model()
{
    return QStringLiteral(PEMZO_BUILD_DIR "/llama-models/tiny.gguf");
}

QString answer()
{
    // An unreadable file gives an empty string, which ensureModel() takes as a sign to write the
    // model again.
    QFile file(model() + QStringLiteral(".answer"));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

QString ensureModel()
{
    if (QFileInfo::exists(model()) && !answer().isEmpty())
        return {};
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LLAMA_CPP_DIR"), QStringLiteral(PEMZO_LLAMA_DIR));
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral(PEMZO_PYTHON3), {QStringLiteral(PEMZO_SOURCE_DIR "/Tests/Support/make-tiny-gguf.py"),
                                                  QStringLiteral("--out"), model()});
    // A script that can't start, runs past two minutes, crashes or exits with another status than
    // 0 ends here. The channels are merged, so its error text lands in the reason.
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return QStringLiteral("the tiny model can't be written: ") + QString::fromLocal8Bit(process.readAll()).trimmed();
    return {};
}

QString missing()
{
    const QFileInfo program(server());
    if (!program.isFile() || !program.isExecutable())
        return QStringLiteral("no llama-server beside the program (scripts/setup builds it; see "
                              PEMZO_LLAMA_DIR "/build.log)");
    // The server is checked first, so no time goes into a model that nothing could run.
    return ensureModel();
}

} // namespace pemzo::test::LlamaAssets
