#include "PemzoClipboardKit/Controller/Updater.h"

#include "PemzoPlatform/Settings/BundleInfo.h"

#include <QMetaObject>

namespace pemzo {

Updater::Updater(const BundleInfo& bundle) : m_bundle(bundle) {}

Updater::~Updater() = default;

void Updater::start()
{
    // 1.
    if (m_controller)
        return;
    // 2.
    if (m_bundle.value(feedKey).isUndefined())
        return;
    // 3.
    if (!BundleInfo::privateFrameworksFolder())
        return;
    // 4.-7. No update framework is built for this system, so there is no
    // library to load in that folder and the controller stays absent.
}

void Updater::checkForUpdates()
{
    if (m_controller)
        QMetaObject::invokeMethod(m_controller.get(), "checkForUpdates");
}

} // namespace pemzo
