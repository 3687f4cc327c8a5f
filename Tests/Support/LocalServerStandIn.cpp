#include "Support/LocalServerStandIn.h"

#include <QFile>
#include <QJsonDocument>

#ifndef PEMZO_BUILD_DIR
#error "PEMZO_BUILD_DIR must name the build folder"
#endif

namespace pemzo::test {

namespace {

// Every variable the constructor sets must be listed here, or it would outlive the object and
// reach later children.
const char* const variables[] = {"PEMZO_TEST_LLM_LOG",         "PEMZO_TEST_LLM_START_DELAY", "PEMZO_TEST_LLM_NEVER_HEALTHY",
                                 "PEMZO_TEST_LLM_EXIT",        "PEMZO_TEST_LLM_IGNORE_TERM", "PEMZO_TEST_LLM_ANSWER",
                                 "PEMZO_TEST_LLM_ANSWER_DELAY"};

} // namespace

LocalServerStandIn::LocalServerStandIn(QString logPath) : LocalServerStandIn(std::move(logPath), Script())
{
}

LocalServerStandIn::LocalServerStandIn(QString logPath, const Script& script) : m_logPath(std::move(logPath))
{
    // Starts from a clean slate, so a field left at its default means an absent variable, not a
    // value left from before.
    for (const char* name : variables)
        qunsetenv(name);
    qputenv("PEMZO_TEST_LLM_LOG", QFile::encodeName(m_logPath));
    if (script.startDelay > 0)
        qputenv("PEMZO_TEST_LLM_START_DELAY", QByteArray::number(script.startDelay));
    if (script.neverHealthy)
        qputenv("PEMZO_TEST_LLM_NEVER_HEALTHY", "1");
    // Tests whether a status is given, not its value, so an exit status of 0 is passed on too.
    if (script.exitAtOnce)
        qputenv("PEMZO_TEST_LLM_EXIT", QByteArray::number(*script.exitAtOnce));
    if (script.ignoreTerm)
        qputenv("PEMZO_TEST_LLM_IGNORE_TERM", "1");
    if (script.answer)
        qputenv("PEMZO_TEST_LLM_ANSWER", script.answer->toUtf8());
    if (script.answerDelay > 0)
        qputenv("PEMZO_TEST_LLM_ANSWER_DELAY", QByteArray::number(script.answerDelay));
}

LocalServerStandIn::~LocalServerStandIn()
{
    for (const char* name : variables)
        qunsetenv(name);
}

QString LocalServerStandIn::program()
{
    return QStringLiteral(PEMZO_BUILD_DIR "/Tests/Support/pemzo-test-llm-server");
}

QList<QJsonObject> LocalServerStandIn::events(const QString& kind) const
{
    QList<QJsonObject> found;
    QFile file(m_logPath);
    // Until the log exists there are simply no events.
    if (!file.open(QIODevice::ReadOnly))
        return found;
    for (const QByteArray& line : file.readAll().split('\n')) {
        // The empty piece after the last newline, or a line only half written, parses to an empty
        // object and is dropped below.
        const QJsonObject event = QJsonDocument::fromJson(line).object();
        if (!event.isEmpty() && (kind.isEmpty() || event.value(QLatin1String("event")).toString() == kind))
            found.append(event);
    }
    return found;
}

} // namespace pemzo::test
