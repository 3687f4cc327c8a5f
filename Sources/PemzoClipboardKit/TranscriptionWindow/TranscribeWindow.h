#pragma once

#include <QSize>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <optional>

namespace pemzo {

class UserDefaults;

// The window of a reader or of the batch: resizable, titled, kept when it
// closes (its owner decides what becomes of it), and telling its owner when
// the user closes it.
class TranscribeWindow final : public QWidget {
    Q_OBJECT
public:
    static constexpr QSize readerSize{760, 660};
    static constexpr QSize readerMinimum{560, 420};
    static constexpr QSize batchSize{860, 620};
    static constexpr QSize batchMinimum{700, 460};
    // How long a resize settles before the size is kept.
    static constexpr int keepDelayMs = 400;

    TranscribeWindow(QSize size, QSize minimum, QWidget* parent = nullptr);

    // Replaces what the window shows; the window takes it.
    void setContent(QWidget* content);
    QWidget* content() const { return m_content; }

    // Restores the size kept under the name, if any, and keeps the window's
    // size there from now on; where it opens is its owner's choice.
    void keepFrame(UserDefaults& defaults, const QString& name);
    static QString frameKey(const QString& name);

    // Centred on the screen under the pointer.
    void centre();
    // Its top left this far right and down from an open window's, on that
    // window's screen; back near the work area's top left when it would run off.
    void cascade(const QWidget& open, QPoint step);
    static QPoint cascadedOrigin(const QRect& open, const QSize& size, const QRect& available, QPoint step);
    // Shown, raised and made active; a window manager may only flag it.
    void present();

Q_SIGNALS:
    // The user or the program closed it.
    void closing();

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void saveFrame();

    QWidget* m_content = nullptr;
    UserDefaults* m_defaults = nullptr;
    QString m_frameKey;
    QTimer m_keep;
};

} // namespace pemzo
