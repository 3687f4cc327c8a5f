#include "PemzoClipboardKit/Link/LinkForm.h"

#include "PemzoClipboardKit/Controller/AppState.h"
#include "PemzoPlatform/Clipboard/Pasteboard.h"
#include "PemzoSyncCore/Sync/LinkCode.h"

namespace pemzo {

LinkForm::LinkForm(Pasteboard& pasteboard, QObject* parent) : QObject(parent), m_pasteboard(pasteboard) {}

void LinkForm::setCode(const QString& code)
{
    if (code == m_code)
        return;
    m_code = code;
    m_error.reset();
    m_foundOnClipboard = false;
    Q_EMIT changed();
}

std::optional<QString> LinkForm::clipboardText()
{
    const std::optional<QString> text = m_pasteboard.string();
    if (!text)
        return std::nullopt;
    return text->trimmed();
}

void LinkForm::reset(const std::optional<QString>& prefill)
{
    m_done = false;
    m_error.reset();
    if (prefill) {
        setCode(*prefill);
        m_foundOnClipboard = true;
        Q_EMIT changed();
        return;
    }
    if (const std::optional<QString> text = clipboardText(); text && text->startsWith(LinkCode::prefix)) {
        try {
            (void)LinkCode::parse(*text);
            setCode(*text);
            m_foundOnClipboard = true;
            Q_EMIT changed();
            return;
        } catch (const LinkCode::ParseError&) {
        }
    }
    setCode(QString());
    Q_EMIT changed();
}

void LinkForm::pasteFromClipboard() { setCode(clipboardText().value_or(QString())); }

void LinkForm::submit(AppState& state)
{
    const std::optional<QString> sentence = state.actions().link(m_code);
    if (sentence)
        m_error = sentence;
    else
        m_done = true;
    Q_EMIT changed();
}

} // namespace pemzo
