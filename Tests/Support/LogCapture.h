#pragma once

#include <QMutex>
#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace pemzo::test {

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
    void clear();

private:
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& message);

    const QString m_category;
    mutable QMutex m_lock;
    QList<std::pair<QtMsgType, QString>> m_messages;
    QtMessageHandler m_previous = nullptr;
};

} // namespace pemzo::test
