#pragma once

#include <QScrollArea>

class QVBoxLayout;

namespace pemzo {

class DivuText;

// A scrolling settings page: a heading, then the caller's sections, 24 apart.
class DivuSettingsPage : public QScrollArea {
    Q_OBJECT
public:
    explicit DivuSettingsPage(const QString& title, QWidget* parent = nullptr);

    void addSection(QWidget* section);
    DivuText* titleText() const { return m_title; }
    QWidget* column() const { return m_column; }

private:
    QWidget* m_column;
    QVBoxLayout* m_layout;
    DivuText* m_title;
};

} // namespace pemzo
