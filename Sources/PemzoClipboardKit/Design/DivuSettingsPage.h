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
    // The sections in their order, under the heading.
    QList<QWidget*> sections() const;
    // Lays the page out with these sections in this order; a section left
    // out is taken off the page, not deleted.
    void setSections(const QList<QWidget*>& sections);
    DivuText* titleText() const { return m_title; }
    QWidget* column() const { return m_column; }

private:
    QWidget* m_column;
    QVBoxLayout* m_layout;
    DivuText* m_title;
};

} // namespace pemzo
