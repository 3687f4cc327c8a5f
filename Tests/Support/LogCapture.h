#pragma once

#include <QList>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace pemzo::test {

// Records the messages of one logging category (of every one when the name
// is empty) while it lives, from every thread, and passes every message on to
// the handler that was there before.
//
//     LogCapture log("app.pemzo.mac.voice");
//     history.add(record);
//     QCOMPARE(log.lines(), QStringList{"dictations: ..."});
//     QCOMPARE(log.matching("model loaded").size(), 1);
class LogCapture {
    Q_DISABLE_COPY(LogCapture)
public:
    struct Entry {
        QtMsgType type;
        QString message;
    };

    explicit LogCapture(const QString& category);
    ~LogCapture();

    // The messages so far, oldest first.
    QList<Entry> entries() const;
    QStringList lines() const;
    QStringList linesAt(QtMsgType type) const;
    // The messages that contain the text, in order.
    QStringList matching(const QString& text) const;
    // The messages that contain any of the texts, in order.
    QStringList matchingAny(const QStringList& texts) const;
    void clear();

private:
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& message);

    const QString m_category;
    mutable QMutex m_lock;
    QList<Entry> m_entries;
    QtMessageHandler m_previous = nullptr;
};

} // namespace pemzo::test
