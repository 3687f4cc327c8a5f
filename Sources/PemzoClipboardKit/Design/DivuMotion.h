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
    // Any other spring, made once per pair of values.
    template <double Response, double DampingFraction>
    static const DivuAnimation& spring();
    static DivuAnimation linear(double seconds);
    static DivuAnimation easeOut(double seconds);

    // Position of a unit step through the spring after t seconds.
    static double springValue(double response, double dampingFraction, double t);
    // How long the spring takes to come to rest.
    static double settleSeconds(double response, double dampingFraction);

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

private:
    static DivuAnimation makeSpring(double response, double dampingFraction, QEasingCurve::EasingFunction curve);
};

template <double Response, double DampingFraction>
const DivuAnimation& DivuMotion::spring()
{
    // Easing curves take a plain function, so each spring has its own.
    static const DivuAnimation a = makeSpring(Response, DampingFraction, [](qreal p) -> qreal {
        if (p >= 1.0)
            return 1.0;
        return springValue(Response, DampingFraction, p * settleSeconds(Response, DampingFraction));
    });
    return a;
}

} // namespace pemzo
