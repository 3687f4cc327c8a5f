#pragma once

#include "PemzoClipboardKit/Insights/DictationStat.h"
#include "PemzoClipboardKit/InsightsView/CardFrame.h"

#include <QList>

#include <optional>
#include <tuple>

class QVBoxLayout;

namespace pemzo {

class DivuText;

// "Your voice model": the version in use, then every version tuned to the
// user's voice, the last seen first, or a note while there is none.
class ModelCard : public CardFrame {
    Q_OBJECT
public:
    explicit ModelCard(QWidget* parent = nullptr);

    // Each version's line as the caller words it.
    void setContent(const QString& currentModel, const QList<ModelSeen>& models, const QStringList& lines);
    // The texts shown, top to bottom.
    QStringList texts() const;

    static QString note();

private:
    QVBoxLayout* m_column;
    QWidget* m_body = nullptr;
    std::optional<std::tuple<QString, QList<ModelSeen>, QStringList>> m_shown;
};

} // namespace pemzo
