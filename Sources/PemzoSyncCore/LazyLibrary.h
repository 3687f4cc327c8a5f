#pragma once

#include <QList>
#include <QMutex>
#include <QString>
#include <QStringList>

#include <cerrno>

namespace pemzo {

// System libraries that only some features need, opened together by the
// first call into them rather than at start, and never closed. The calls
// that stand in for theirs resolve through symbol(). Thread-safe.
class LazyLibrary final {
    Q_DISABLE_COPY(LazyLibrary)
public:
    // The errno a stand-in call answers with when it can't be made ("Can not
    // access a needed shared library").
    static constexpr int unavailable = ELIBACC;

    // `what` names the libraries in messages; the sonames come in the order
    // they are opened.
    LazyLibrary(QString what, QStringList sonames);

    // The named function, opening the libraries on the first call; null when
    // they can't be opened or hold no such function. The first failure is
    // logged, goes to the problem log and is kept.
    void* symbol(const char* name);

    // Why a call couldn't be made; empty while none failed.
    QString failure() const;
    // The libraries were opened.
    bool isOpen() const;

private:
    const QString m_what;
    const QStringList m_sonames;
    mutable QMutex m_lock;
    bool m_tried = false;
    QList<void*> m_handles;
    QString m_failure;
};

} // namespace pemzo
