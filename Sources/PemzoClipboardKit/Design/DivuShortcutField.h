#pragma once

#include "PemzoClipboardKit/Design/DivuControl.h"

#include <functional>

namespace pemzo {

// The face of the button that shows a shortcut or records a new one: a
// rounded box with an amber edge while recording.
class DivuShortcutField : public DivuControl {
    Q_OBJECT
public:
    explicit DivuShortcutField(const QString& label, QWidget* parent = nullptr);

    QString label() const { return m_label; }
    void setLabel(const QString& label);
    bool isRecording() const { return m_recording; }
    void setRecording(bool recording);

    std::function<void()> onClick;

    QColor fillColor() const;
    QColor outlineColor() const;
    qreal outlineWidth() const { return m_recording ? 1.5 : 1.0; }
    QFont labelFont() const;
    QSize sizeHint() const override;

Q_SIGNALS:
    void clicked();

protected:
    void activate() override;
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_label;
    bool m_recording = false;
};

} // namespace pemzo
