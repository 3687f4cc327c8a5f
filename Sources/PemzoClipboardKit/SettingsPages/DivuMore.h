#pragma once

#include "PemzoClipboardKit/Design/DivuControl.h"

#include <QWidget>

namespace pemzo {

class DivuCardRow;
class DivuMore;

// The header of a fold-away group: its name (or "Fewer options") and a
// chevron that turns down while the group is open.
class DivuMoreHeader : public DivuControl {
    Q_OBJECT
    Q_PROPERTY(qreal turn READ turn WRITE setTurn)
public:
    explicit DivuMoreHeader(DivuMore* group);

    QString text() const;
    // 0 pointing right … 1 pointing down.
    qreal turn() const { return m_turn; }
    void setTurn(qreal turn);
    QSize sizeHint() const override;

protected:
    void activate() override;
    void paintEvent(QPaintEvent* event) override;

private:
    DivuMore* m_group;
    qreal m_turn = 0;
};

// A group of rarely needed rows at the end of a settings section: folded
// under its title until the user opens it, or held open by its owner
// (`forceOpen`) whatever the user did. Whether the user opened it is view
// state, false whenever the group is made.
class DivuMore : public QWidget {
    Q_OBJECT
public:
    static inline const QString fewerOptions = QStringLiteral("Fewer options");

    DivuMore(const QString& title, bool forceOpen, QWidget* content, QWidget* parent = nullptr);

    QString title() const { return m_title; }
    void setTitle(const QString& title);
    bool forceOpen() const { return m_forceOpen; }
    void setForceOpen(bool forceOpen);
    // The user's own choice.
    bool isOpen() const { return m_open; }
    void toggle();
    bool contentShown() const { return m_forceOpen || m_open; }

    QString headerText() const;
    QString accessibleLabel() const;
    DivuMoreHeader* header() const { return m_header; }
    QWidget* content() const { return m_content; }

private:
    void sync(bool animated);

    QString m_title;
    bool m_forceOpen;
    bool m_open = false;
    DivuMoreHeader* m_header;
    DivuCardRow* m_headerRow;
    QWidget* m_content;
};

} // namespace pemzo
