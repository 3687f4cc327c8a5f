#pragma once

#include <QAbstractButton>
#include <QColor>

namespace pemzo {

// The button-like face of a shortcut field, and its key capture: while
// recording it takes every key event of the application, so nothing else
// acts on the keys being recorded. It draws in the design system's colours
// of the scheme in effect: amber while recording.
class ShortcutField : public QAbstractButton {
    Q_OBJECT
public:
    explicit ShortcutField(QWidget* parent = nullptr);

    bool isRecordingLook() const { return m_recording; }
    QColor textColor() const;
    QColor fillColor() const;
    QColor edgeColor() const;
    QSize sizeHint() const override;

protected:
    // A key of the field while recording, in Mac terms.
    virtual void recordKey(bool down, quint16 macKeyCode, bool isRepeat) = 0;
    virtual void stopRecording() = 0;

    void setFace(const QString& text, bool recording, bool hasValue);
    void setShrinks(bool shrinks) { m_shrinks = shrinks; }
    void captureKeys(bool capture);

    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    bool m_recording = false;
    bool m_hasValue = false;
    bool m_shrinks = false;
    bool m_capturing = false;
};

} // namespace pemzo
