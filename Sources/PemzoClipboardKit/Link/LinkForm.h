#pragma once

#include <QObject>
#include <QString>

#include <optional>

namespace pemzo {

class AppState;
class Pasteboard;

// The link window's form: the code, the sentence of a failed link, whether the
// code came with the opening, and whether the last link succeeded. Any change
// of the code clears the sentence and the found mark. Main thread only.
class LinkForm final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY(LinkForm)
public:
    static inline const QString foundMessage = QStringLiteral("Found a link code on your clipboard.");

    explicit LinkForm(Pasteboard& pasteboard, QObject* parent = nullptr);

    const QString& code() const { return m_code; }
    void setCode(const QString& code);
    const std::optional<QString>& error() const { return m_error; }
    bool foundOnClipboard() const { return m_foundOnClipboard; }
    bool done() const { return m_done; }

    // A fresh opening: the prefill, else a link code on the clipboard, else nothing.
    void reset(const std::optional<QString>& prefill);
    // The clipboard's text, trimmed and unchecked.
    void pasteFromClipboard();
    // Hands the code, as typed, to the state's link action.
    void submit(AppState& state);

Q_SIGNALS:
    void changed();

private:
    std::optional<QString> clipboardText();

    Pasteboard& m_pasteboard;
    QString m_code;
    std::optional<QString> m_error;
    bool m_foundOnClipboard = false;
    bool m_done = false;
};

} // namespace pemzo
