#pragma once

#include "PemzoClipboardKit/Design/DivuSettingsCard.h"

#include <functional>

namespace pemzo {

class DivuButton;

// Warns that this device's key differs from the account's, with a way to pair again.
class KeyDiffersRow : public DivuCardRow {
    Q_OBJECT
public:
    explicit KeyDiffersRow(std::function<void()> pairAgain, QWidget* parent = nullptr);

    DivuButton* pairAgainButton() const { return m_pairAgain; }

private:
    DivuButton* m_pairAgain;
};

// "Use the same Google account as on your phone."
class SameAccountNote : public DivuCardRow {
    Q_OBJECT
public:
    static inline const QString text = QStringLiteral("Use the same Google account as on your phone.");

    explicit SameAccountNote(QWidget* parent = nullptr);
};

} // namespace pemzo
