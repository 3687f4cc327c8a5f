#include "PemzoClipboardKit/Design/DivuMotion.h"

#include <QObject>
#include <QPropertyAnimation>

#include <atomic>
#include <cmath>

namespace pemzo {

namespace {

std::atomic_bool g_reduceMotion{false};

QByteArray animationName(const char* property) { return QByteArray("divu-motion:") + property; }

} // namespace

const DivuAnimation& DivuMotion::quick() { return spring<0.28, 0.86>(); }

const DivuAnimation& DivuMotion::settle() { return spring<0.34, 0.82>(); }

// The curve settles when the spring's envelope falls below a thousandth.
double DivuMotion::settleSeconds(double response, double dampingFraction)
{
    const double omega = 2.0 * M_PI / response;
    return std::log(1000.0) / (dampingFraction * omega);
}

DivuAnimation DivuMotion::makeSpring(double response, double dampingFraction, QEasingCurve::EasingFunction curve)
{
    DivuAnimation a;
    a.kind = DivuAnimation::Kind::spring;
    a.response = response;
    a.dampingFraction = dampingFraction;
    a.blendDuration = 0;
    a.seconds = settleSeconds(response, dampingFraction);
    a.easing.setCustomType(curve);
    return a;
}

DivuAnimation DivuMotion::linear(double seconds)
{
    DivuAnimation a;
    a.seconds = seconds;
    a.easing = QEasingCurve(QEasingCurve::Linear);
    return a;
}

DivuAnimation DivuMotion::easeOut(double seconds)
{
    DivuAnimation a;
    a.seconds = seconds;
    a.easing = QEasingCurve(QEasingCurve::OutCubic);
    return a;
}

double DivuMotion::springValue(double response, double dampingFraction, double t)
{
    const double omega = 2.0 * M_PI / response;
    const double decay = std::exp(-dampingFraction * omega * t);
    if (dampingFraction >= 1.0)
        return 1.0 - decay * (1.0 + omega * t);
    const double damped = omega * std::sqrt(1.0 - dampingFraction * dampingFraction);
    return 1.0 - decay * (std::cos(damped * t) + dampingFraction * omega / damped * std::sin(damped * t));
}

bool DivuMotion::reduceMotion() { return g_reduceMotion.load(); }

void DivuMotion::setReduceMotion(bool reduce) { g_reduceMotion.store(reduce); }

QPropertyAnimation* DivuMotion::running(QObject* target, const char* property)
{
    return target->findChild<QPropertyAnimation*>(QString::fromLatin1(animationName(property)),
                                                  Qt::FindDirectChildrenOnly);
}

QPropertyAnimation* DivuMotion::animate(QObject* target, const char* property, const QVariant& end,
                                        const std::optional<DivuAnimation>& animation)
{
    if (QPropertyAnimation* previous = running(target, property)) {
        previous->setObjectName(QString());
        previous->stop(); // deletes itself when stopped
    }
    if (!animation || reduceMotion() || animation->milliseconds() <= 0) {
        target->setProperty(property, end);
        return nullptr;
    }
    auto* a = new QPropertyAnimation(target, property, target);
    a->setObjectName(QString::fromLatin1(animationName(property)));
    a->setStartValue(target->property(property));
    a->setEndValue(end);
    a->setDuration(animation->milliseconds());
    a->setEasingCurve(animation->easing);
    a->start(QAbstractAnimation::DeleteWhenStopped);
    return a;
}

} // namespace pemzo
