/*
 * Turns text into a WAV file in two child-process steps. The text becomes an SSML document,
 * espeak-ng reads it from standard input and writes an intermediate WAV beside the result, and sox
 * converts that one. Sox runs only when espeak-ng succeeded, and the intermediate file is removed
 * either way.
 */
#include "PemzoPlatform/Audio/EspeakSynthesiser.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

namespace pemzo {

namespace {

// Runs the program to its end with the input on its standard input; true
// when it ran and ended with status 0.
bool runTool(const QString& program, const QStringList& arguments, const QByteArray& input = {})
{
    if (!QFileInfo(program).isExecutable())
        return false;
    QProcess process;
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(program, arguments);
    if (!process.waitForStarted(EspeakSynthesiser::toolMilliseconds))
        return false;
    process.write(input);
    // The end of the input tells the tool that the text is complete; with the channel left open, a
    // program reading to the end would wait until the time limit.
    process.closeWriteChannel();
    if (!process.waitForFinished(EspeakSynthesiser::toolMilliseconds)) {
        process.kill();
        // Waits for the killed child to be gone before the QProcess is destroyed.
        process.waitForFinished();
        return false;
    }
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

} // namespace

EspeakSynthesiser::EspeakSynthesiser(QString espeak, QString sox) : m_espeak(std::move(espeak)), m_sox(std::move(sox)) {}

QString EspeakSynthesiser::ssml(const QString& text)
{
    // Takes one to nine digits; a longer number doesn't match and stays in the text as ordinary
    // words.
    static const QRegularExpression silence(QStringLiteral("\\[\\[\\s*slnc\\s+([0-9]{1,9})\\s*\\]\\]"));
    QString body;
    qsizetype from = 0;
    // Copies the text between the matches escaped and each match as a break: "a < b [[slnc 300]]
    // c" becomes "<speak>a &lt; b <break time="300ms"/> c</speak>". Escaping the whole text at
    // once would spoil the break tags.
    for (auto match = silence.globalMatch(text); match.hasNext();) {
        const QRegularExpressionMatch found = match.next();
        body += text.mid(from, found.capturedStart() - from).toHtmlEscaped();
        body += QStringLiteral("<break time=\"") + found.captured(1) + QStringLiteral("ms\"/>");
        from = found.capturedEnd();
    }
    body += text.mid(from).toHtmlEscaped();
    return QStringLiteral("<speak>") + body + QStringLiteral("</speak>");
}

bool EspeakSynthesiser::speak(const QString& text, const QString& wavPath)
{
    // espeak-ng writes its own rate and format; sox turns that into the result.
    const QString spoken = wavPath + QStringLiteral(".espeak.wav");
    // With -m espeak-ng interprets the SSML tags instead of speaking them, and -b 1 declares the
    // input as UTF-8, which is what toUtf8() supplies.
    const bool ok = runTool(m_espeak, {QStringLiteral("-m"), QStringLiteral("-b"), QStringLiteral("1"),
                                       QStringLiteral("--stdin"), QStringLiteral("-w"), spoken},
                            ssml(text).toUtf8())
        && runTool(m_sox, {spoken, QStringLiteral("-t"), QStringLiteral("wavpcm"), QStringLiteral("-r"),
                           QStringLiteral("16000"), QStringLiteral("-c"), QStringLiteral("1"), QStringLiteral("-e"),
                           QStringLiteral("floating-point"), QStringLiteral("-b"), QStringLiteral("32"), wavPath});
    QFile::remove(spoken);
    return ok;
}

} // namespace pemzo
