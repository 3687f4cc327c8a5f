#pragma once

#include <QEasingCurve>
#include <QVariant>

#include <optional>

class QObject;
class QPropertyAnimation;

namespace pemzo {

// One animation curve: a spring (response, damping fraction) or a plain
// timed curve. Made once and shared.
struct DivuAnimation {
    enum class Kind { spring, timed };
    Kind kind = Kind::timed;
    double response = 0;        // spring period in seconds
    double dampingFraction = 1; // spring damping, 1 = critical
    double blendDuration = 0;
    double seconds = 0;         // how long the animation runs
    QEasingCurve easing;

    int milliseconds() const { return int(seconds * 1000.0 + 0.5); }
};

class DivuMotion {
public:
    static const DivuAnimation& quick();
    static const DivuAnimation& settle();
    static DivuAnimation linear(double seconds);
    static DivuAnimation easeOut(double seconds);

    // Position of a unit step through the spring after t seconds.
    static double springValue(double response, double dampingFraction, double t);

    // The user's wish for less motion; when set, animate() jumps to the end.
    static bool reduceMotion();
    static void setReduceMotion(bool reduce);

    // Moves target's property to end: animated with the given curve, or at
    // once (no timer left behind) when there is none or motion is reduced.
    // A running animation of the same property is stopped first. Returns the
    // running animation, owned by target, or nullptr when it jumped.
    static QPropertyAnimation* animate(QObject* target, const char* property, const QVariant& end,
                                       const std::optional<DivuAnimation>& animation);
    // The running animation of that property, if any.
    static QPropertyAnimation* running(QObject* target, const char* property);
};

} // namespace pemzo
