#pragma once

#include <QMutex>
#include <QString>
#include <QStringList>
<<<<<<< HEAD
=======

>>>>>>> wt31
#include <QtGlobal>

namespace pemzo::test {

<<<<<<< HEAD
// Collects the messages of one logging category while it lives, from every
// thread; other categories go on to the handler that was there before.
//
//     LogCapture log("app.pemzo.mac.voice");
//     history.add(record);
//     QCOMPARE(log.lines(), QStringList{"dictations: ..."});
class LogCapture {
    Q_DISABLE_COPY(LogCapture)
public:
    explicit LogCapture(const char* category);
    ~LogCapture();

    // The messages so far, oldest first; all of them, or those of one level.
    QStringList lines() const;
    QStringList linesAt(QtMsgType type) const;
=======
// Records the messages of one logging category while it lives, from any
// thread, and passes every message on to the handler before it.
//
//     LogCapture log("app.pemzo.mac.voice");
//     ... the code logs ...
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

    QList<Entry> entries() const;
    // The messages that contain the text, in order.
    QStringList matching(const QString& text) const;
>>>>>>> wt31
    void clear();

private:
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& message);

<<<<<<< HEAD
    const QString m_category;
    mutable QMutex m_lock;
    QList<std::pair<QtMsgType, QString>> m_messages;
=======
    QString m_category;
    mutable QMutex m_lock;
    QList<Entry> m_entries;
>>>>>>> wt31
    QtMessageHandler m_previous = nullptr;
};

} // namespace pemzo::test
