#include "PemzoClipboardKit/Design/DivuMenuHeader.h"

#include "PemzoClipboardKit/Design/DivuFont.h"
#include "PemzoClipboardKit/Design/DivuStatusDot.h"
#include "PemzoClipboardKit/Design/DivuText.h"
#include "PemzoSyncCore/Edition.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace pemzo {

namespace {
const QString notLinked = QStringLiteral("Not linked");
const QString linkPrompt = QStringLiteral("Link with Pemzo on your %1 to share one clipboard");
const QString pausedLine = QStringLiteral("Copies stay on this Mac until you resume");
const QString notConnected = QStringLiteral("Your %1 hasn't connected yet");
} // namespace

DivuMenuHeader::DivuMenuHeader(const DivuMenuHeaderState& state, QWidget* parent)
    : QWidget(parent)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(14, 7, 14, 7);
    column->setSpacing(4);
    auto* top = new QHBoxLayout;
    top->setSpacing(7);
    m_dot = new DivuStatusDot(toneColor(state.tone), 7, this);
    // The dot's widget keeps room for its glow; pull the text back to 7 from the dot itself.
    top->addWidget(m_dot, 0, Qt::AlignVCenter);
    top->addSpacing(-3);
    m_title = new DivuText(QString(), DivuFont::system(13, QFont::DemiBold), DivuPalette::text(), this);
    top->addWidget(m_title, 1, Qt::AlignVCenter);
    column->addLayout(top);
    m_subtitle = new DivuText(QString(), DivuFont::system(11.5), DivuPalette::muted(), this);
    column->addWidget(m_subtitle);
    setFixedWidth(300);
    m_state = state;
    m_state.statusText += QLatin1Char('x'); // force the first fill
    setState(state);
}

const DivuColor& DivuMenuHeader::toneColor(DivuTone tone)
{
    switch (tone) {
    case DivuTone::good:
        return DivuPalette::good();
    case DivuTone::busy:
        return DivuPalette::amber();
    case DivuTone::bad:
        return DivuPalette::hot();
    case DivuTone::idle:
        break;
    }
    return DivuPalette::faint();
}

QString DivuMenuHeader::title(const DivuMenuHeaderState& state) { return state.linked ? state.statusText : notLinked; }

QString DivuMenuHeader::subtitle(const DivuMenuHeaderState& state, const QString& phone)
{
    if (!state.linked)
        return linkPrompt.arg(phone);
    if (state.paused)
        return pausedLine;
    if (state.phoneLine)
        return *state.phoneLine;
    return notConnected.arg(phone);
}

void DivuMenuHeader::setState(const DivuMenuHeaderState& state)
{
    if (state == m_state)
        return;
    m_state = state;
    m_dot->setColor(toneColor(state.tone));
    m_title->setText(title(state));
    m_subtitle->setText(subtitle(state, Edition::phone()));
    setAccessibleName(title(state));
}

} // namespace pemzo
