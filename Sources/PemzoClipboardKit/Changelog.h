#pragma once

#include <QList>
#include <QLocale>
#include <QString>
#include <QStringList>

#include <optional>

namespace pemzo {

// The release notes built into the program, newest first.
struct Changelog {
    struct Release {
        // As the user sees it; also the release's identity.
        QString version;
        // Absent for the earliest releases.
        std::optional<int> build;
        // "yyyy-MM-dd".
        QString date;
        QString title;
        QStringList changes;

        const QString& id() const { return version; }
        // The date as "d MMM yyyy" in the user's locale; as stored when it doesn't read.
        QString dateLabel() const { return dateLabel(date, QLocale()); }
        static QString dateLabel(const QString& date, const QLocale& locale);

        bool operator==(const Release&) const = default;
    };

    static const QList<Release>& releases();
    // The first release whose version is exactly this text.
    static std::optional<Release> release(const QString& version);
};

} // namespace pemzo
