#pragma once

#include <QString>
#include <QTextDocument>
#include <QWidget>

namespace pemzo {

class DivuKeyCap;
class DivuText;

// A numbered instruction: an amber badge level with the first line, then the
// text, whose **…** runs are bold.
class Step : public QWidget {
    Q_OBJECT
public:
    Step(int n, const QString& text, QWidget* parent = nullptr);

    // The text as the document shows it: escaped, with **…** made bold.
    static QString html(const QString& text);

    int number() const { return m_n; }
    QString plainText() const { return m_document.toPlainText(); }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

    static constexpr int badge = 20;
    static constexpr int gap = 10;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int m_n;
    mutable QTextDocument m_document;
};

// A key cap with a sentence beside it.
class Tip : public QWidget {
    Q_OBJECT
public:
    Tip(const QString& keys, const QString& text, QWidget* parent = nullptr);

    QString keys() const;
    void setKeys(const QString& keys);
    QString text() const;
    // The cap's column: at least 52 wide, as wide as the widest cap of a card.
    int capWidth() const;
    void setCapColumn(int width);

private:
    QWidget* m_frame;
    DivuKeyCap* m_cap;
    DivuText* m_text;
};

// The application's mark, drawn on a 64-unit grid scaled to the width.
class AppMark : public QWidget {
    Q_OBJECT
public:
    explicit AppMark(int size = 64, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace pemzo
