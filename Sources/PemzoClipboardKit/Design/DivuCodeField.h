#pragma once

#include "PemzoClipboardKit/Design/DivuPalette.h"

#include <QWidget>

class QPlainTextEdit;

namespace pemzo {

// A field for a long code: monospaced text that wraps anywhere over two or
// three lines, in a rounded box. The plain look has a thin edge that turns red
// while an error is shown; the field look (as DivuField) turns amber while it
// has keyboard focus.
class DivuCodeField : public QWidget {
    Q_OBJECT
public:
    enum class Look { plain, field };

    DivuCodeField(const QString& prompt, Look look, QWidget* parent = nullptr);

    QString text() const;
    // Leaves the text, and the cursor, alone when it is already this text.
    void setText(const QString& text);
    QString prompt() const;
    void setError(bool error);
    bool hasError() const { return m_error; }
    QPlainTextEdit* editor() const { return m_editor; }
    // The field grows with the wrapped text between these line counts; three
    // and three unless set.
    void setLines(int fewest, int most);
    int lines() const;
    QColor fillColor() const;
    QColor outlineColor() const;

    QSize sizeHint() const override;

Q_SIGNALS:
    void textEdited(const QString& text);
    // Return or Enter in the field: a code has no line breaks of its own.
    void submitted();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void applyScheme();
    void fitLines();

    QPlainTextEdit* m_editor;
    Look m_look;
    bool m_error = false;
    int m_fewest = 3;
    int m_most = 3;
};

} // namespace pemzo
