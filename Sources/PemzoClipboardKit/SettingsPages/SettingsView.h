#pragma once

#include "PemzoClipboardKit/SettingsPages/SettingsPage.h"
#include "PemzoClipboardKit/SettingsPages/SettingsPageTable.h"

#include <QMap>
#include <QPointer>
#include <QWidget>

#include <functional>

class QLineEdit;
class QVBoxLayout;

namespace pemzo {

class AppState;
class DivuText;
class SearchField;
class SettingsSidebarRow;

// The settings window's content: a sidebar with the page search, one row per
// page and the name and version at its foot, beside the page in view. It
// keeps no settings: it reads the state and calls its actions, and writes
// only `settingsPage`. The query and every section's own state live as long
// as the view; a page is made afresh only when another page is chosen.
class SettingsView : public QWidget {
    Q_OBJECT
public:
    static constexpr QSize size{780, 620};
    static constexpr int sidebarWidth = 200;
    static inline const QString searchPrompt = QStringLiteral("Search");
    static inline const QString searchName = QStringLiteral("Search Settings");

    // Makes a section's view; null for one that has none.
    using SectionMaker = std::function<QWidget*(SettingsSection, AppState&)>;

    explicit SettingsView(AppState& state, QWidget* parent = nullptr);
    // Tests put stand-ins in place of the sections.
    SettingsView(AppState& state, SectionMaker makeSection, QWidget* parent = nullptr);
    ~SettingsView() override;

    // "No page matches “…”" with the query as typed.
    static QString noMatchSentence(const QString& query);

    // The search text exactly as typed.
    QString query() const;
    QLineEdit* searchField() const;
    // The pages the query keeps, in the sidebar's order.
    QList<SettingsPage> pages() const;
    // An arrow key in the search field; false when there is no page to go to.
    bool step(int delta);
    // Return in the search field.
    void pickFirst();
    // The section of the page in view that the search points to, once the
    // search picked the page; none without a search or for its title alone.
    std::optional<SettingsSection> matchedSection() const;

    // The sidebar row of a page; null for a page the sidebar doesn't offer.
    SettingsSidebarRow* row(SettingsPage page) const;
    QList<SettingsSidebarRow*> shownRows() const;
    DivuText* noMatchText() const { return m_noMatch; }
    DivuText* footText() const { return m_foot; }

    // The content in view and the page it was made for.
    QWidget* pageContent() const { return m_page; }
    SettingsPage pageShown() const { return m_pageShown; }
    // The view of a section on the page in view; null when it isn't there.
    QWidget* section(SettingsSection section) const { return m_sections.value(section); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* makeSidebar();
    void syncSidebar();
    void syncPage();
    void buildPage(SettingsPage page, const QList<SettingsSection>& sections);
    // A page the search picked opens where it matched.
    void pickBySearch(SettingsPage page);
    void showMatch();

    AppState& m_state;
    SectionMaker m_makeSection;
    SearchField* m_field = nullptr;
    QMap<SettingsPage, SettingsSidebarRow*> m_rows;
    DivuText* m_noMatch = nullptr;
    DivuText* m_foot = nullptr;
    QVBoxLayout* m_contentLayout = nullptr;
    QPointer<QWidget> m_page;
    SettingsPage m_pageShown = SettingsPage::general;
    QList<SettingsSection> m_sectionList;
    QMap<SettingsSection, QWidget*> m_sections;
    bool m_matchPending = false;
};

} // namespace pemzo
