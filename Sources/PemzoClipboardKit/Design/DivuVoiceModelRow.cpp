#include "PemzoClipboardKit/Design/DivuVoiceModelRow.h"

#include "PemzoClipboardKit/Design/DivuControl.h"
#include "PemzoClipboardKit/Design/DivuButton.h"
#include "PemzoClipboardKit/Design/DivuFont.h"
#include "PemzoClipboardKit/Design/DivuIconTile.h"
#include "PemzoClipboardKit/Design/DivuProgressBar.h"
#include "PemzoClipboardKit/Design/DivuText.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace pemzo {

namespace {
const QString checkNow = QStringLiteral("Check Now");
const QString downloadTitle = QStringLiteral("Download…");
const QString progressLabel = QStringLiteral("Voice model download");
} // namespace

DivuVoiceModelRow::DivuVoiceModelRow(const DivuVoiceModelState& state, QWidget* parent)
    : QWidget(parent)
{
    DivuControl::installAccessibility();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    auto* top = new QHBoxLayout;
    top->setSpacing(12);
    m_tile = new DivuIconTile(QStringLiteral("waveform"), false, 34, this);
    top->addWidget(m_tile, 0, Qt::AlignVCenter);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    auto* nameLine = new QHBoxLayout;
    nameLine->setSpacing(6);
    m_model = new DivuText(QString(), DivuFont::system(13, QFont::DemiBold), DivuPalette::text(), this);
    m_gain = new DivuText(QString(), DivuFont::system(11.5, QFont::Medium), DivuPalette::good(), this);
    nameLine->addWidget(m_model, 0, Qt::AlignVCenter);
    nameLine->addWidget(m_gain, 0, Qt::AlignVCenter);
    nameLine->addStretch(1);
    texts->addLayout(nameLine);
    m_detail = new DivuText(QString(), DivuFont::system(11.5), DivuPalette::muted(), this);
    texts->addWidget(m_detail);
    top->addLayout(texts, 1);

    m_check = new DivuButton(checkNow, DivuButton::Kind::secondary, false, this);
    m_check->onClick = [this] {
        if (onCheck)
            onCheck();
    };
    m_download = DivuButton::primary(downloadTitle, this);
    m_download->onClick = [this] {
        if (onDownload)
            onDownload();
    };
    top->addWidget(m_check, 0, Qt::AlignVCenter);
    top->addWidget(m_download, 0, Qt::AlignVCenter);
    column->addLayout(top);

    m_statusBlock = new QWidget(this);
    auto* block = new QVBoxLayout(m_statusBlock);
    block->setContentsMargins(0, 0, 0, 0);
    block->setSpacing(4);
    m_progress = new DivuProgressBar(0, 5, progressLabel, m_statusBlock);
    block->addWidget(m_progress);
    m_status = new DivuText(QString(), DivuFont::system(11.5), DivuPalette::muted(), m_statusBlock);
    block->addWidget(m_status);
    column->addWidget(m_statusBlock);

    m_state = state;
    m_state.model += QLatin1Char('x'); // force the first fill
    setState(state);
}

void DivuVoiceModelRow::setState(const DivuVoiceModelState& state)
{
    if (state == m_state)
        return;
    m_state = state;
    m_tile->setLit(state.ready);
    m_model->setText(state.model);
    setAccessibleName(state.model);
    m_gain->setText(state.gain.value_or(QString()));
    m_gain->setVisible(state.gain.has_value());
    m_detail->setText(state.detail);

    const bool check = state.ready || state.hasVersion;
    m_check->setVisible(check);
    // No button while a download runs; after one failed, another may be tried.
    m_download->setVisible(!check && (!state.status || state.failed));

    m_statusBlock->setVisible(state.status.has_value());
    m_progress->setVisible(state.status && state.progress);
    if (state.progress)
        m_progress->setValue(*state.progress);
    m_status->setText(state.status.value_or(QString()));
    m_status->setColor(state.failed ? DivuPalette::hot() : DivuPalette::muted());
}

} // namespace pemzo
