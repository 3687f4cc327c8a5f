#pragma once

// An account model whose actions record their calls, for the account views'
// tests (header only).

#include "PemzoClipboardKit/Account/AccountModel.h"

#include <QStringList>

#include <functional>

namespace pemzo::test {

struct RecordedAccount {
    RecordedAccount()
    {
        AccountModel::Actions& a = model.actions();
        a.signInGoogle = [this] { calls << QStringLiteral("signInGoogle"); };
        a.signInApple = [this] { calls << QStringLiteral("signInApple"); };
        a.pair = [this](const QString& text) {
            calls << QStringLiteral("pair ") + text;
            if (onPair)
                onPair(text);
        };
        a.createKey = [this] { calls << QStringLiteral("createKey"); };
        a.startFresh = [this] { calls << QStringLiteral("startFresh"); };
        a.showPairingCode = [this] { calls << QStringLiteral("showPairingCode"); };
        a.copyPairingCode = [this] { calls << QStringLiteral("copyPairingCode"); };
        a.signOut = [this] { calls << QStringLiteral("signOut"); };
    }

    // Signed in, with or without the account's key.
    void signIn(bool paired, const std::optional<QString>& email = QStringLiteral("ada@example.org"))
    {
        model.setSignedIn(true);
        model.setEmail(email);
        model.setPaired(paired);
    }

    AccountModel model;
    QStringList calls;
    // Plays the controller's pairing: sets `problem` or not.
    std::function<void(const QString&)> onPair;
};

} // namespace pemzo::test
