#pragma once

#include <QList>
#include <QObject>
#include <QUrl>

#include <functional>

namespace pemzo {

// The URLs of a drop, handed over once all of them are in. A drop's data
// is already on hand here, so the completion runs on the next turn of the
// main loop, never inside the drop itself.
class DroppedFiles {
public:
    static void load(const QList<QUrl>& urls, QObject* context, std::function<void(const QList<QUrl>&)> completion);
};

} // namespace pemzo
