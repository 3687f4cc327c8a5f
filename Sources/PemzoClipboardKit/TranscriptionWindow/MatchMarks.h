#pragma once

#include <QList>
#include <QWidget>

#include <optional>

namespace pemzo {

// Where the search's matches lie in the whole transcript: a short bar for
// each along the reader's right edge, the current one wider and opaque.
// Takes no clicks, so the scroller under it still works.
class MatchMarks final : public QWidget {
public:
    static constexpr int width = 8;
    // From the right edge of the reader to the marks' left edge.
    static constexpr int inset = 10;
    static constexpr int endPadding = 6;

    explicit MatchMarks(QWidget* parent = nullptr);

    // Fractions of the document's height, 0 to 1.
    const QList<qreal>& places() const { return m_places; }
    void setPlaces(const QList<qreal>& places);
    std::optional<qsizetype> current() const { return m_current; }
    void setCurrent(std::optional<qsizetype> current);

    // A place's height in a strip this tall.
    static qreal at(qreal place, qreal height);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QList<qreal> m_places;
    std::optional<qsizetype> m_current;
};

} // namespace pemzo
