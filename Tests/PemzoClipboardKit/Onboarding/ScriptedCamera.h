#pragma once

// A camera stand-in for the scanner's tests (header only): while one lives,
// every new scanner gets a scripted frame source, and the test hands frames
// to the newest, from the thread it likes.

#include "PemzoClipboardKit/Onboarding/FrameSource.h"

#include <QPointer>
#include <QThread>

#include <memory>

namespace pemzo::test {

class ScriptedCamera {
public:
    class Source final : public FrameSource {
    public:
        explicit Source(ScriptedCamera& camera) : m_camera(camera) {}
        void start() override { ++m_camera.starts; }
        void stop() override { ++m_camera.stops; }
        void show(const QVideoFrame& frame) { Q_EMIT frameArrived(frame); }

    private:
        ScriptedCamera& m_camera;
    };

    ScriptedCamera()
        : m_saved(FrameSource::factory())
    {
        FrameSource::factory() = [this] {
            auto source = std::make_unique<Source>(*this);
            last = source.get();
            ++made;
            return std::unique_ptr<FrameSource>(std::move(source));
        };
    }
    ~ScriptedCamera() { FrameSource::factory() = m_saved; }

    // The frame from another thread, as a camera delivers it.
    void showFromAnotherThread(const QVideoFrame& frame)
    {
        QPointer<Source> source = last.data();
        std::unique_ptr<QThread> thread(QThread::create([source, frame] {
            if (source)
                source->show(frame);
        }));
        thread->start();
        thread->wait();
    }

    int made = 0;
    int starts = 0;
    int stops = 0;
    QPointer<Source> last;

private:
    FrameSource::Factory m_saved;
};

} // namespace pemzo::test
