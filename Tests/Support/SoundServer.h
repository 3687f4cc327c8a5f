#pragma once

#include <QList>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <optional>
#include <vector>

namespace pemzo::test {

// A private PulseAudio for tests: its own runtime folder and socket, no
// modules but ours. It starts with the null sink "speech" and the ordinary
// source "mic" that records what plays into it (a monitor remapped, since
// Qt 6.4 lists no monitors), both the defaults. Every null sink gets a silent
// stream that keeps its latency short, so recordings start at once.
//
// Qt reads the server's address once per process: start one server per test
// program, and call useInThisProcess() before anything opens audio.
//
//     QString reason;
//     auto server = SoundServer::start(&reason);
//     if (!server)
//         QSKIP(qPrintable(reason));
//     server->useInThisProcess();
//     auto speaker = server->play(wav);             // into "speech", heard on "mic"
class SoundServer {
    Q_DISABLE_COPY(SoundServer)
public:
    // Ends the child politely when dropped.
    struct EndChild {
        void operator()(QProcess* process) const;
    };
    using Child = std::unique_ptr<QProcess, EndChild>;

    static constexpr const char* speechSink = "speech";
    static constexpr const char* microphone = "mic";

    // None, with the reason, when pulseaudio or its tools are missing or the
    // server doesn't come up.
    static std::unique_ptr<SoundServer> start(QString* reason);
    ~SoundServer();

    // libpulse's address of the server: "unix:" and the socket.
    [[nodiscard]] QString address() const { return m_address; }
    // Points this process's libpulse, and so Qt, at the server.
    void useInThisProcess() const;
    // For children that should reach the server.
    [[nodiscard]] QProcessEnvironment environment() const;

    // Runs pactl against the server; its output, or none with the error.
    std::optional<QString> pactl(const QStringList& arguments, QString* error = nullptr) const;
    // The module's index, or -1.
    int loadModule(const QString& name, const QStringList& arguments) const;
    bool unloadModule(int index) const;
    // A null sink; a silent stream into it keeps it prompt.
    int addNullSink(const QString& name);
    // An ordinary source that records what plays into the sink.
    int addMicrophone(const QString& name, const QString& sink) const;
    // PulseAudio's echo canceller over a source and a sink: its source is
    // named `source`, its sink `source` + "_sink". Returns once the source
    // delivers audio.
    int addEchoCancel(const QString& source, const QString& sourceMaster, const QString& sinkMaster) const;
    bool setDefaultSource(const QString& name) const;

    // paplay of a sound file into a sink, and parecord of a source into
    // nothing (its stream names the program pacat, which parecord is).
    [[nodiscard]] Child play(const QString& file, const QString& sink = speechSink) const;
    [[nodiscard]] Child record(const QString& source = microphone) const;

    // A sound file played into a sink over and over until dropped: sox
    // repeats it as raw samples into pacat.
    struct Loop {
        Child player;
        Child source;
    };
    [[nodiscard]] Loop loop(const QString& file, const QString& sink = speechSink) const;

    // espeak-ng speech as a WAV file; false with the reason.
    static bool speak(const QString& text, const QString& path, QString* reason);
    // Three seconds of sox's band-limited pink noise, a room's hum, as a WAV
    // file; false with the reason.
    static bool roomNoise(const QString& path, QString* reason);

private:
    SoundServer() = default;
    [[nodiscard]] Child child(const QString& program, const QStringList& arguments, bool quiet = false) const;
    // A recording of the source hears its first few kilobytes in time.
    [[nodiscard]] bool delivers(const QString& source) const;

    QTemporaryDir m_folder;
    QString m_address;
    Child m_server;
    std::vector<Child> m_keepers;
};

} // namespace pemzo::test
