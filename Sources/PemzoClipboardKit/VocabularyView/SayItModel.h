#pragma once

#include <QObject>
#include <QString>

namespace pemzo {

// The spoken training of one word on the vocabulary page. Only the word so far:
// the vocabulary page adds the recording and hearing callbacks.
class SayItModel : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY(SayItModel)
public:
    explicit SayItModel(QObject* parent = nullptr) : QObject(parent) {}

    QString word;
};

} // namespace pemzo
