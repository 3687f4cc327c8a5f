#pragma once

#include <QApplication>

namespace pemzo {

// The program's application: an exception thrown while an event is handled
// is logged and that event dropped, never carried through Qt's event loop to
// std::terminate. Each reader of outside input turns what it can't take into
// an error of its own; this is the last stop for what none foresaw.
class GuardedApplication final : public QApplication {
    Q_OBJECT
public:
    GuardedApplication(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;

    // Events whose handler threw, since the start.
    int thrown() const { return m_thrown; }

private:
    int m_thrown = 0;
};

} // namespace pemzo
