#include "PemzoClipboardKit/Design/DivuMenuHeader.h"

#include "PemzoClipboardKit/Design/DivuControl.h"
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
const QString pausedLine = QStringLiteral("Copies stay on this computer until you resume");
const QString notConnected = QStringLiteral("Your %1 hasn't connected yet");
} // namespace

DivuMenuHeader::DivuMenuHeader(const DivuMenuHeaderState& state, QWidget* parent)
    : QWidget(parent)
{
    DivuControl::installAccessibility();
    auto* column = new QVBoxLayout(this);
    // The dot's widget keeps 3 of room for its glow on each side, so the
    // column starts 3 early and the rest make up for it.
    column->setContentsMargins(14 - 3, 7, 14, 7);
    column->setSpacing(4);
    auto* top = new QHBoxLayout;
    top->setSpacing(7 - 3);
    m_dot = new DivuStatusDot(toneColor(state.tone), 7, this);
    top->addWidget(m_dot, 0, Qt::AlignVCenter);
    m_title = new DivuText(QString(), DivuFont::system(13, QFont::DemiBold), DivuPalette::text(), this);
    top->addWidget(m_title, 1, Qt::AlignVCenter);
    column->addLayout(top);
    m_subtitle = new DivuText(QString(), DivuFont::system(11.5), DivuPalette::muted(), this);
    auto* bottom = new QHBoxLayout;
    bottom->addSpacing(3);
    bottom->addWidget(m_subtitle, 1);
    column->addLayout(bottom);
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
