#pragma once

#include "PemzoPlatform/Clipboard/Pasteboard.h"

#include <QClipboard>
#include <QObject>

namespace pemzo {

// The X clipboard through QClipboard. X has no change count, so this adapter
// keeps one: it moves when the clipboard reports new contents and on each of
// its own writes. Reading the count never touches the clipboard's contents.
class QtPasteboard final : public QObject, public Pasteboard {
    Q_OBJECT
public:
    // The application's clipboard unless another is given; needs a QGuiApplication.
    explicit QtPasteboard(QClipboard* clipboard = nullptr, QObject* parent = nullptr);
    Q_DISABLE_COPY(QtPasteboard)

    qint64 changeCount() const override { return m_changeCount; }
    QStringList types() override;
    std::optional<QByteArray> data(const QString& type) override;
    std::optional<QString> string() override;
    QList<QUrl> fileURLs() override;
    qint64 setItems(const QList<PasteboardItem>& items) override;
    qint64 clearContents() override;
    bool mirrorToSelection() override;

    // How often the clipboard's types or data were read.
    int readCount() const { return m_readCount; }

private:
    void onDataChanged();
    // A selection still holding our mirror goes with the write that replaces it.
    void dropMirror();
    // The program owning the X clipboard when it declares no source of its own.
    std::optional<QString> ownerProgram() const;

    QClipboard* m_clipboard = nullptr;
    qint64 m_changeCount = 0;
    int m_readCount = 0;
    bool m_writing = false;
    // The items of this program's last write, while they may be on the clipboard.
    std::optional<QList<PasteboardItem>> m_lastWrite;
    bool m_mirrored = false;
};

} // namespace pemzo
