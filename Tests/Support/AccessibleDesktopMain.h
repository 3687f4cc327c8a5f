#pragma once

#include "Support/AccessibilitySession.h"
#include "Support/XvfbSession.h"

#include <QApplication>
#include <QCoreApplication>
#include <QString>
#include <QTest>

#include <optional>

namespace pemzo::test {

// Runs a test object on a private X server with the accessibility bus. Both
// start before the application, so its xcb platform and session bus connect
// to them. Without either the object still runs, headless, and skipReason
// says why, for its tests to skip. Both are static, made before the process's
// other statics, so they outlive the desktop connections those keep open
// until exit.
template <class Test>
int execOnAccessibleDesktop(int argc, char** argv, QString& skipReason)
{
    static XvfbSession xvfb;
    skipReason = xvfb.failureReason();
    static std::optional<AccessibilitySession> a11y;
    if (xvfb.isRunning()) {
        a11y.emplace();
        if (!a11y->isRunning())
            skipReason = a11y->failureReason();
    }
    if (skipReason.isEmpty()) {
        qputenv("QT_QPA_PLATFORM", "xcb");
        QApplication app(argc, argv);
        Test test;
        return QTest::qExec(&test, argc, argv);
    }
    QCoreApplication app(argc, argv);
    Test test;
    return QTest::qExec(&test, argc, argv);
}

} // namespace pemzo::test
