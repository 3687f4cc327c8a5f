#include "Support/SoundServer.h"

#include "Support/PrivateBus.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QThread>

namespace pemzo::test {

namespace {

constexpr int startTimeoutMs = 10000;
constexpr int toolTimeoutMs = 10000;

void endChild(QProcess& process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(3000)) {
        process.kill();
        process.waitForFinished(3000);
    }
}

} // namespace

void SoundServer::EndChild::operator()(QProcess* process) const
{
    endChild(*process);
    delete process;
}

std::unique_ptr<SoundServer> SoundServer::start(QString* reason)
{
    for (const char* tool : {"pulseaudio", "pactl", "paplay", "parecord", "pacat"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) {
            *reason = QStringLiteral("%1 is not installed").arg(QString::fromLatin1(tool));
            return nullptr;
        }
    }
    std::unique_ptr<SoundServer> server(new SoundServer);
    if (!server->m_folder.isValid()) {
        *reason = QStringLiteral("no temporary folder for the sound server");
        return nullptr;
    }
    const QString folder = server->m_folder.path();
    QDir(folder).mkpath(QStringLiteral("home"));
    const QString socket = folder + QStringLiteral("/native");
    server->m_address = QStringLiteral("unix:") + socket;

    QFile script(folder + QStringLiteral("/server.pa"));
    const QString commands =
        QStringLiteral("load-module module-native-protocol-unix socket=%1 auth-anonymous=1\n").arg(socket);
    if (!script.open(QIODevice::WriteOnly) || script.write(commands.toUtf8()) < 0) {
        *reason = QStringLiteral("cannot write the sound server's script");
        return nullptr;
    }
    script.close();

    server->m_server = Child(new QProcess);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), folder);
    environment.insert(QStringLiteral("PULSE_RUNTIME_PATH"), folder);
    environment.insert(QStringLiteral("PULSE_STATE_PATH"), folder + QStringLiteral("/home"));
    environment.insert(QStringLiteral("HOME"), folder + QStringLiteral("/home"));
    environment.remove(QStringLiteral("PULSE_SERVER"));
    environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    server->m_server->setProcessEnvironment(environment);
    server->m_server->setChildProcessModifier(endWithParent);
    server->m_server->setStandardOutputFile(QProcess::nullDevice());
    server->m_server->setStandardErrorFile(folder + QStringLiteral("/server.log"));
    // As root it warns that it shouldn't be, and runs.
    server->m_server->start(QStringLiteral("pulseaudio"),
                            {QStringLiteral("-n"), QStringLiteral("--daemonize=no"),
                             QStringLiteral("--exit-idle-time=-1"), QStringLiteral("--use-pid-file=no"),
                             QStringLiteral("--disable-shm=yes"), QStringLiteral("--no-cpu-limit=yes"),
                             QStringLiteral("--realtime=no"), QStringLiteral("--high-priority=no"),
                             QStringLiteral("-F"), script.fileName()});
    if (!server->m_server->waitForStarted(startTimeoutMs)) {
        *reason = QStringLiteral("pulseaudio doesn't start: ") + server->m_server->errorString();
        return nullptr;
    }
    const QDeadlineTimer deadline(startTimeoutMs);
    QString error;
    while (!server->pactl({QStringLiteral("info")}, &error)) {
        if (deadline.hasExpired() || server->m_server->state() == QProcess::NotRunning) {
            QFile log(folder + QStringLiteral("/server.log"));
            log.open(QIODevice::ReadOnly);
            *reason = QStringLiteral("pulseaudio doesn't answer (%1): %2")
                          .arg(error, QString::fromUtf8(log.readAll().right(400)).simplified());
            return nullptr;
        }
        QThread::msleep(50);
    }
    if (server->addNullSink(QString::fromLatin1(speechSink)) < 0
        || server->addMicrophone(QString::fromLatin1(microphone), QString::fromLatin1(speechSink)) < 0
        || !server->pactl({QStringLiteral("set-default-sink"), QString::fromLatin1(speechSink)})
        || !server->setDefaultSource(QString::fromLatin1(microphone))) {
        *reason = QStringLiteral("the sound server refuses its sink and source");
        return nullptr;
    }
    return server;
}

SoundServer::~SoundServer()
{
    m_keepers.clear();
    m_server.reset();
}

void SoundServer::useInThisProcess() const
{
    qputenv("PULSE_SERVER", m_address.toUtf8());
}

QProcessEnvironment SoundServer::environment() const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PULSE_SERVER"), m_address);
    return environment;
}

SoundServer::Child SoundServer::child(const QString& program, const QStringList& arguments, bool quiet) const
{
    Child process(new QProcess);
    process->setProcessEnvironment(environment());
    process->setChildProcessModifier(endWithParent);
    if (quiet) {
        process->setStandardOutputFile(QProcess::nullDevice());
        process->setStandardErrorFile(QProcess::nullDevice());
    }
    process->start(program, arguments);
    return process;
}

std::optional<QString> SoundServer::pactl(const QStringList& arguments, QString* error) const
{
    const Child process = child(QStringLiteral("pactl"), arguments);
    if (!process->waitForFinished(toolTimeoutMs) || process->exitStatus() != QProcess::NormalExit
        || process->exitCode() != 0) {
        if (error)
            *error = QString::fromUtf8(process->readAllStandardError()).trimmed();
        return std::nullopt;
    }
    return QString::fromUtf8(process->readAllStandardOutput());
}

int SoundServer::loadModule(const QString& name, const QStringList& arguments) const
{
    const std::optional<QString> index = pactl(QStringList{QStringLiteral("load-module"), name} + arguments);
    bool ok = false;
    const int value = index ? index->trimmed().toInt(&ok) : -1;
    return ok ? value : -1;
}

bool SoundServer::unloadModule(int index) const
{
    return pactl({QStringLiteral("unload-module"), QString::number(index)}).has_value();
}

int SoundServer::addNullSink(const QString& name)
{
    const int index = loadModule(QStringLiteral("module-null-sink"), {QStringLiteral("sink_name=") + name});
    if (index < 0)
        return index;
    // A null sink with nothing playing renders in long blocks; a stream of
    // silence keeps its blocks short.
    m_keepers.push_back(child(QStringLiteral("pacat"),
                           {QStringLiteral("--latency-msec=20"), QStringLiteral("-d"), name, QStringLiteral("/dev/zero")},
                           true));
    return index;
}

int SoundServer::addMicrophone(const QString& name, const QString& sink) const
{
    return loadModule(QStringLiteral("module-remap-source"),
                      {QStringLiteral("source_name=") + name, QStringLiteral("master=") + sink + QStringLiteral(".monitor")});
}

int SoundServer::addEchoCancel(const QString& source, const QString& sourceMaster, const QString& sinkMaster) const
{
    const int index = loadModule(
        QStringLiteral("module-echo-cancel"),
        {QStringLiteral("source_name=") + source, QStringLiteral("sink_name=") + source + QStringLiteral("_sink"),
         QStringLiteral("source_master=") + sourceMaster, QStringLiteral("sink_master=") + sinkMaster});
    // A fresh canceller gives its first recording nothing for a second or
    // more: one recording waits that out, so the tests' recordings start at once.
    if (index >= 0 && !delivers(source)) {
        unloadModule(index);
        return -1;
    }
    return index;
}

bool SoundServer::delivers(const QString& source) const
{
    constexpr qint64 enoughBytes = 4096;
    const Child recording = child(QStringLiteral("parecord"), {QStringLiteral("--raw"), QStringLiteral("-d"), source});
    qint64 heard = 0;
    const QDeadlineTimer deadline(toolTimeoutMs);
    while (heard < enoughBytes && !deadline.hasExpired() && recording->state() != QProcess::NotRunning) {
        if (recording->waitForReadyRead(int(deadline.remainingTime())))
            heard += recording->readAllStandardOutput().size();
    }
    return heard >= enoughBytes;
}

bool SoundServer::setDefaultSource(const QString& name) const
{
    return pactl({QStringLiteral("set-default-source"), name}).has_value();
}

SoundServer::Child SoundServer::play(const QString& file, const QString& sink) const
{
    return child(QStringLiteral("paplay"), {QStringLiteral("-d"), sink, file}, true);
}

SoundServer::Child SoundServer::record(const QString& source) const
{
    return child(QStringLiteral("parecord"), {QStringLiteral("--raw"), QStringLiteral("-d"), source}, true);
}

SoundServer::Loop SoundServer::loop(const QString& file, const QString& sink) const
{
    // Both are set up before either starts, so that sox writes into pacat.
    Loop loop{Child(new QProcess), Child(new QProcess)};
    loop.source->setStandardOutputProcess(loop.player.get());
    loop.source->setStandardErrorFile(QProcess::nullDevice());
    loop.source->setChildProcessModifier(endWithParent);
    loop.player->setProcessEnvironment(environment());
    loop.player->setChildProcessModifier(endWithParent);
    loop.player->setStandardOutputFile(QProcess::nullDevice());
    loop.player->setStandardErrorFile(QProcess::nullDevice());
    loop.source->start(QStringLiteral("sox"),
                       {QStringLiteral("-q"), file, QStringLiteral("-t"), QStringLiteral("raw"), QStringLiteral("-e"),
                        QStringLiteral("floating-point"), QStringLiteral("-b"), QStringLiteral("32"),
                        QStringLiteral("-c"), QStringLiteral("1"), QStringLiteral("-r"), QStringLiteral("48000"),
                        QStringLiteral("-"), QStringLiteral("repeat"), QStringLiteral("-")});
    loop.player->start(QStringLiteral("pacat"),
                       {QStringLiteral("--latency-msec=20"), QStringLiteral("-d"), sink,
                        QStringLiteral("--format=float32le"), QStringLiteral("--rate=48000"),
                        QStringLiteral("--channels=1")});
    return loop;
}

bool SoundServer::roomNoise(const QString& path, QString* reason)
{
    if (QStandardPaths::findExecutable(QStringLiteral("sox")).isEmpty()) {
        *reason = QStringLiteral("sox is not installed");
        return false;
    }
    QProcess sox;
    sox.start(QStringLiteral("sox"),
              {QStringLiteral("-q"), QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("48000"),
               QStringLiteral("-c"), QStringLiteral("1"), QStringLiteral("-b"), QStringLiteral("16"), path,
               QStringLiteral("synth"), QStringLiteral("3"), QStringLiteral("pinknoise"), QStringLiteral("band"),
               QStringLiteral("600"), QStringLiteral("1200"), QStringLiteral("vol"), QStringLiteral("0.5")});
    if (!sox.waitForFinished(toolTimeoutMs) || sox.exitCode() != 0 || !QFile::exists(path)) {
        *reason = QStringLiteral("sox could not make noise: ") + QString::fromUtf8(sox.readAllStandardError());
        return false;
    }
    return true;
}

bool SoundServer::speak(const QString& text, const QString& path, QString* reason)
{
    if (QStandardPaths::findExecutable(QStringLiteral("espeak-ng")).isEmpty()) {
        *reason = QStringLiteral("espeak-ng is not installed");
        return false;
    }
    QProcess espeak;
    espeak.start(QStringLiteral("espeak-ng"), {QStringLiteral("-w"), path, text});
    if (!espeak.waitForFinished(toolTimeoutMs) || espeak.exitCode() != 0 || !QFile::exists(path)) {
        *reason = QStringLiteral("espeak-ng could not speak: ") + QString::fromUtf8(espeak.readAllStandardError());
        return false;
    }
    return true;
}

} // namespace pemzo::test
