#pragma once

#include <QString>

namespace pemzo {

// One of the phone's styles offered as a dictation mode.
struct PhoneProfileRow {
    QString id;
    QString name;
    QString icon;
    bool used = false;

    bool operator==(const PhoneProfileRow& other) const = default;
};

} // namespace pemzo
