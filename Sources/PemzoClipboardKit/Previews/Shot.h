#pragma once

#include <QSize>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

namespace pemzo::Previews {

// One picture of the preview list: a window or panel built over sample
// models of its own, drawn at a fixed size in one appearance.
struct Shot {
    Shot() = default;
    Shot(QString name, QSize size, bool dark) : name(std::move(name)), size(size), dark(dark) {}
    Shot(Shot&&) = default;
    Shot& operator=(Shot&&) = default;
    ~Shot();

    // The file's name without ".png".
    QString name;
    QSize size;
    bool dark = false;
    std::unique_ptr<QWidget> widget;

    // Keeps a model the widget reads; the widget goes first, then the models,
    // the last kept first.
    template <class T>
    T& keep(std::unique_ptr<T> model)
    {
        T& kept = *model;
        m_models.push_back(std::shared_ptr<T>(std::move(model)));
        return kept;
    }

    // A model several shots read.
    template <class T>
    T& keep(std::shared_ptr<T> model)
    {
        T& kept = *model;
        m_models.push_back(std::move(model));
        return kept;
    }

    template <class T>
    T& setWidget(std::unique_ptr<T> view)
    {
        T& kept = *view;
        widget = std::move(view);
        return kept;
    }

private:
    std::vector<std::shared_ptr<void>> m_models;
};

// Draws every shot of all() whose name begins with the prefix (all of them
// without one) into the folder as "<name>.png", and gives the paths written,
// in list order. Each shot's queued work runs 0.25 s before it is drawn.
QStringList render(const QString& folder, const std::optional<QString>& prefix);

// The shots written of the list given; render() draws all().
QStringList render(std::vector<Shot>& shots, const QString& folder, const std::optional<QString>& prefix);

// The height the widget's layout takes at that width, in whole pixels, at least 1.
int fittingHeight(QWidget& widget, int width);

} // namespace pemzo::Previews
