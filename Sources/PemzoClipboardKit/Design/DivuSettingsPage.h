#pragma once

#include <QPointer>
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
    // Scrolls so that the section starts at the top of the view, as far as
    // the page goes; again once a page made just now is laid out.
    void scrollTo(QWidget* section);

private:
    void applyScroll();

    QWidget* m_column;
    QPointer<QWidget> m_scrollTarget;
    QVBoxLayout* m_layout;
    DivuText* m_title;
};

} // namespace pemzo
