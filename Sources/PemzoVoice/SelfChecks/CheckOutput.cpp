/*
 * Turns self-check results into prefixed lines and hands each one to a single sink, which writes
 * to standard output or is supplied by the caller. Failed expectations are also kept by their
 * text, and the verdict is read from that list alone; a not-run or failed line leaves it as it
 * was.
 */
#include "PemzoVoice/SelfChecks/CheckOutput.h"

#include <cstdio>

namespace pemzo {

CheckOutput::CheckOutput()
    : m_sink([](const QString& line) {
          const QByteArray bytes = line.toUtf8() + '\n';
          std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
          // Flushed per line, so nothing printed is still in the buffer if the check dies later.
          std::fflush(stdout);
      })
{
}

CheckOutput::CheckOutput(Sink sink) : m_sink(std::move(sink)) {}

void CheckOutput::line(const QString& text)
{
    m_sink(text);
}

void CheckOutput::detail(const QString& text)
{
    m_sink(detailPrefix + text);
}

bool CheckOutput::expect(bool ok, const QString& text)
{
    m_sink((ok ? okPrefix : failPrefix) + text);
    if (!ok)
        m_failed.append(text);
    return ok;
}

void CheckOutput::notRun(const QString& reason)
{
    m_sink(notRunPrefix + reason);
}

void CheckOutput::failed(const QString& error)
{
    m_sink(failedPrefix + error);
}

void CheckOutput::failed(std::exception_ptr error)
{
    failed(describe(error));
}

QString CheckOutput::describe(std::exception_ptr error)
{
    // Rethrowing is how the object behind an exception_ptr is reached. A null pointer skips the
    // throw and gets the same text as a type not derived from std::exception.
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const std::exception& caught) {
        return QString::fromUtf8(caught.what());
    } catch (...) {
    }
    return QStringLiteral("an unknown error");
}

QString CheckOutput::megabytes(qint64 bytes)
{
    return QString::asprintf("%.0f MB", double(bytes) / 1'048'576.0);
}

} // namespace pemzo
