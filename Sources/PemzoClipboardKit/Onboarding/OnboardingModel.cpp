#include "PemzoClipboardKit/Onboarding/OnboardingModel.h"

namespace pemzo {

const QList<OnboardingModel::Step>& OnboardingModel::allSteps()
{
    static const QList<Step> steps{Step::welcome,       Step::pair,      Step::microphone,
                                   Step::accessibility, Step::shortcuts, Step::done};
    return steps;
}

std::optional<OnboardingModel::Step> OnboardingModel::step(int raw)
{
    if (raw < int(Step::welcome) || raw > int(Step::done))
        return std::nullopt;
    return Step(raw);
}

void OnboardingModel::setStep(Step step)
{
    if (step == m_step)
        return;
    m_step = step;
    Q_EMIT changed();
}

void OnboardingModel::setCode(const QString& code)
{
    if (code == m_code)
        return;
    m_code = code;
    Q_EMIT changed();
}

void OnboardingModel::setScanning(bool scanning)
{
    if (scanning == m_scanning)
        return;
    m_scanning = scanning;
    Q_EMIT changed();
}

} // namespace pemzo
