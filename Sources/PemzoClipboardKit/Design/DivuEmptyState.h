#pragma once

#include <QWidget>

namespace pemzo {

class DivuText;

// The placeholder of an empty list: a symbol in a disc, a title, a wrapping
// message and an optional action under them.
class DivuEmptyState : public QWidget {
    Q_OBJECT
public:
    DivuEmptyState(const QString& symbol, const QString& title, const QString& message, QWidget* action = nullptr,
                   QWidget* parent = nullptr);

    DivuText* titleText() const { return m_title; }
    DivuText* messageText() const { return m_message; }
    QWidget* action() const { return m_action; }

private:
    DivuText* m_title;
    DivuText* m_message;
    QWidget* m_action;
};

} // namespace pemzo
