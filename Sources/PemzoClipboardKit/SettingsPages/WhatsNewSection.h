#pragma once

#include "PemzoClipboardKit/Changelog.h"
#include "PemzoClipboardKit/Design/DivuControl.h"
#include "PemzoClipboardKit/Design/DivuSettingsCard.h"
#include "PemzoClipboardKit/Design/DivuSettingsSection.h"

#include <QSet>

namespace pemzo {

class DivuText;
class WhatsNewSection;

// A release's heading: version, "this computer" on the running one, title,
// date and a chevron that points down while the row is open.
class WhatsNewHeading : public DivuControl {
    Q_OBJECT
public:
    WhatsNewHeading(const Changelog::Release& release, bool current, WhatsNewSection* section, QWidget* parent);

    // The texts as drawn, from the leading edge; the tag is empty off the running release.
    QString version() const { return m_release.version; }
    QString tag() const;
    QString title() const { return m_release.title; }
    QString date() const { return m_release.dateLabel(); }
    bool pointsDown() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void activate() override;
    void paintEvent(QPaintEvent* event) override;

private:
    Changelog::Release m_release;
    bool m_current;
    WhatsNewSection* m_section;
};

// One release: its heading, and while open its changes and build number.
class WhatsNewRow : public DivuCardRow {
    Q_OBJECT
public:
    WhatsNewRow(const Changelog::Release& release, bool current, WhatsNewSection* section);

    const QString& version() const { return m_version; }
    WhatsNewHeading* heading() const { return m_heading; }
    QWidget* body() const { return m_body; }
    // The change lines in order, and "Build N" (null without a build).
    const QList<DivuText*>& changeTexts() const { return m_changes; }
    DivuText* buildText() const { return m_build; }
    void sync(bool open);

private:
    QString m_version;
    WhatsNewHeading* m_heading;
    QWidget* m_body;
    QList<DivuText*> m_changes;
    DivuText* m_build = nullptr;
};

// "What's new": every release of the table, newest first, one row each. The
// release running here is marked and open at first; each row opens and
// closes on its own.
class WhatsNewSection : public DivuSettingsSection {
    Q_OBJECT
public:
    static inline const QString tagText = QStringLiteral("this computer");

    WhatsNewSection(const QString& current, const QList<Changelog::Release>& releases = Changelog::releases(),
                    QWidget* parent = nullptr);

    // The one version open at first: the running one when the table holds it,
    // else the newest, else "" for an empty table.
    static QString initiallyOpen(const QString& current, const QList<Changelog::Release>& releases);

    const QString& current() const { return m_current; }
    const QSet<QString>& open() const { return m_open; }
    bool isOpen(const QString& version) const { return m_open.contains(version); }
    void toggle(const QString& version);
    const QList<WhatsNewRow*>& rows() const { return m_rows; }

private:
    QString m_current;
    QSet<QString> m_open;
    QList<WhatsNewRow*> m_rows;
};

} // namespace pemzo
