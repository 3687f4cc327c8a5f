#pragma once

// For voice tests only: they link PemzoVoice, which the rest of the support
// code doesn't.

#include "PemzoVoice/Engine/Sherpa.h"

#include "Support/FakeSherpaControl.h"
#include "Support/VoiceAssets.h"

#include <memory>
#include <optional>

namespace pemzo::test {

// The speech libraries a voice test opens: a stand-in variant with its
// control, and the real library.
struct SherpaSession {
    std::shared_ptr<const Sherpa> fake;
    std::optional<FakeSherpaControl> control;

    // Opens the stand-in; call from initTestCase and verify it.
    bool openFake(const QString& variant = QStringLiteral("complete"))
    {
        fake = Sherpa::load({FakeSherpaControl::folder(variant)});
        control.emplace(variant);
        return control->attached();
    }

    // The real library, opened on first use; nothing, with the reason in
    // failure, when it isn't installed.
    std::shared_ptr<const Sherpa> real(QString* failure)
    {
        if (!m_real && m_failure.isEmpty()) {
            try {
                m_real = Sherpa::load({VoiceAssets::sherpaFolder()});
            } catch (const Sherpa::LoadError& error) {
                m_failure = error.description();
            }
        }
        *failure = m_failure;
        return m_real;
    }

private:
    std::shared_ptr<const Sherpa> m_real;
    QString m_failure;
};

} // namespace pemzo::test
