/*
 * Builds the settings window's content: a searchable sidebar beside the chosen page. The selected
 * page is kept in AppState. Clicks, arrow keys and Return go through pickBySearch, which writes it
 * there, and SettingsSync answers the state's change by refreshing both sides. syncPage compares
 * the state with m_pageShown and m_sectionList and leaves the page alone, changes its sections in
 * place, or has buildPage replace it. A pick made with a query typed sets m_matchPending, which
 * showMatch uses up once the page stands, to scroll to the matching section.
 */
#include "PemzoClipboardKit/SettingsPages/SettingsView.h"

#include "PemzoClipboardKit/Controller/AppState.h"
#include "PemzoClipboardKit/Design/DivuBackground.h"
#include "PemzoClipboardKit/Design/DivuFont.h"
#include "PemzoClipboardKit/Design/DivuHairline.h"
#include "PemzoClipboardKit/Design/DivuPalette.h"
#include "PemzoClipboardKit/Design/DivuSettingsPage.h"
#include "PemzoClipboardKit/Design/DivuShapes.h"
#include "PemzoClipboardKit/Design/DivuSymbolView.h"
#include "PemzoClipboardKit/Design/DivuText.h"
#include "PemzoClipboardKit/HistoryWindow/HistoryView.h"
#include "PemzoClipboardKit/SettingsPages/SettingsSections.h"
#include "PemzoClipboardKit/SettingsPages/SettingsSidebarRow.h"
#include "PemzoClipboardKit/SettingsPages/SettingsSync.h"
#include "PemzoSyncCore/Edition.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace pemzo {

namespace {

constexpr int sidebarPadding = 12;

// The sidebar's ground, a veil of the card surface reaching the window's edges.
class Sidebar : public QWidget {
public:
    explicit Sidebar(QWidget* parent)
        : QWidget(parent)
    {
        connect(&DivuScheme::shared(), &DivuScheme::changed, this, qOverload<>(&QWidget::update));
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.fillRect(rect(), DivuPalette::withOpacity(DivuPalette::surface().resolve(this), 0.5));
    }
};

// The search field's capsule.
class SearchCapsule : public QWidget {
public:
    explicit SearchCapsule(QWidget* parent)
        : QWidget(parent)
    {
        setFixedHeight(28);
        connect(&DivuScheme::shared(), &DivuScheme::changed, this, qOverload<>(&QWidget::update));
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        DivuShapes::paintControlPill(this);
    }
};

// A child's own inset inside a column.
QWidget* inset(QWidget* child, const QMargins& margins)
{
    // The holder has no parent until the caller adds it to a layout; the child becomes the
    // holder's own. To hide the child together with its margins, hide the holder, as syncSidebar
    // does.
    auto* holder = new QWidget;
    auto* box = new QHBoxLayout(holder);
    box->setContentsMargins(margins);
    box->setSpacing(0);
    box->addWidget(child);
    return holder;
}

} // namespace

SettingsView::SettingsView(AppState& state, QWidget* parent)
    : SettingsView(state, &SettingsSections::make, parent)
{
}

// The section maker is a parameter, so a caller can supply other views than those of
// SettingsSections.
SettingsView::SettingsView(AppState& state, SectionMaker makeSection, QWidget* parent)
    : QWidget(parent)
    , m_state(state)
    , m_makeSection(std::move(makeSection))
{
    setFixedSize(size);
    // Created before its siblings, so it lies beneath them. It isn't in the layout, and one
    // setGeometry is enough because the view's size is fixed.
    auto* background = new DivuBackground(DivuBackground::Material::windowBackground, this);
    background->setGeometry(QRect(QPoint(0, 0), size));

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(makeSidebar());
    row->addWidget(new DivuHairline(true, this));
    auto* content = new QWidget(this);
    m_contentLayout = new QVBoxLayout(content);
    m_contentLayout->setContentsMargins(0, 0, 0, 0);
    m_contentLayout->setSpacing(0);
    row->addWidget(content, 1);

    // Owned by this view, so the captured pointer stays valid for as long as the function can run.
    // It answers later changes; the two calls below fill the view the first time.
    new SettingsSync(state, this, [this] {
        syncSidebar();
        syncPage();
    });
    syncSidebar();
    syncPage();
}

SettingsView::~SettingsView() = default;

QWidget* SettingsView::makeSidebar()
{
    auto* sidebar = new Sidebar(this);
    sidebar->setFixedWidth(sidebarWidth);
    auto* column = new QVBoxLayout(sidebar);
    // The rows' selection mark reaches a little past their leading edge.
    const int lead = sidebarPadding - SettingsSidebarRow::markOverhang;
    column->setContentsMargins(lead, sidebarPadding, sidebarPadding, sidebarPadding);
    column->setSpacing(2);
    // The column starts at 12 - 2 = 10 and the rows draw their background 2 further in, at 12. The
    // other children get that 2 as a margin, so that they line up with it.
    const QMargins aligned(SettingsSidebarRow::markOverhang, 0, 0, 0);

    auto* capsule = new SearchCapsule(sidebar);
    auto* search = new QHBoxLayout(capsule);
    search->setContentsMargins(10, 0, 10, 0);
    search->setSpacing(6);
    search->addWidget(new DivuSymbolView(QStringLiteral("magnifyingglass"), 11, QFont::Normal, DivuPalette::muted()),
                      0, Qt::AlignVCenter);
    m_field = new SearchField(capsule);
    m_field->setFont(DivuFont::system(12));
    m_field->setPlaceholderText(searchPrompt);
    m_field->setAccessibleName(searchName);
    // The field would otherwise get Up and Down first; eventFilter turns them into steps through
    // the pages.
    m_field->installEventFilter(this);
    search->addWidget(m_field, 1, Qt::AlignVCenter);
    column->addWidget(inset(capsule, aligned));
    // The column adds its own spacing of 2 to these 6, which makes 8 between the search field and
    // the first row.
    column->addSpacing(8 - column->spacing());

    // One row for each page of this edition, made once. A search hides rows and doesn't remove
    // them.
    for (SettingsPage page : SettingsPages::shown()) {
        auto* r = new SettingsSidebarRow(page, [this, page] { pickBySearch(page); }, sidebar);
        m_rows.insert(page, r);
        column->addWidget(r);
    }

    m_noMatch = new DivuText(QString(), DivuFont::system(12), DivuPalette::faint());
    m_noMatch->setWrap(DivuText::Wrap::wrap);
    m_noMatch->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    column->addWidget(inset(m_noMatch, aligned + QMargins(8, 4, 8, 0)));
    column->addStretch(1);

    m_foot = new DivuText(Edition::current().appName + QLatin1Char(' ') + m_state.version(), DivuFont::system(10.5),
                          DivuPalette::faint());
    column->addWidget(inset(m_foot, aligned + QMargins(8, 0, 8, 0)));

    // Typing filters the rows but leaves the page on display alone, even when its own row is
    // hidden. The page changes on a click, an arrow key or Return.
    connect(m_field, &QLineEdit::textChanged, this, [this] { syncSidebar(); });
    connect(m_field, &QLineEdit::returnPressed, this, &SettingsView::pickFirst);
    return sidebar;
}

QString SettingsView::noMatchSentence(const QString& query)
{
    return QStringLiteral("No page matches “") + query + QStringLiteral("”");
}

QString SettingsView::query() const { return m_field->text(); }

QLineEdit* SettingsView::searchField() const { return m_field; }

QList<SettingsPage> SettingsView::pages() const { return SettingsPages::pages(query(), SettingsPages::shown()); }

// The result tells eventFilter whether the key was used. At either end of the list the step lands
// on the same page and still counts as used; false means that the search left no page.
bool SettingsView::step(int delta)
{
    const auto to = SettingsPages::step(pages(), m_state.settingsPage(), delta);
    if (!to)
        return false;
    pickBySearch(*to);
    return true;
}

void SettingsView::pickFirst()
{
    if (const auto first = SettingsPages::picked(pages()))
        pickBySearch(*first);
}

void SettingsView::pickBySearch(SettingsPage page)
{
    // Set before the page changes, because a new page is built later, in the queued sync, and
    // showMatch reads this flag then. A pick with a blank query clears a flag left over from
    // before.
    m_matchPending = !query().trimmed().isEmpty();
    // The state can already name a page that the queued sync hasn't built yet. m_pageShown tells
    // the two apart; in that case the match waits for syncPage.
    if (page == m_state.settingsPage() && m_page && page == m_pageShown) {
        // No change of page follows: it scrolls now.
        showMatch();
        return;
    }
    m_state.setSettingsPage(page);
}

std::optional<SettingsSection> SettingsView::matchedSection() const
{
    return SettingsPageTable::matchedSection(m_pageShown, m_sectionList, query());
}

void SettingsView::showMatch()
{
    if (!m_matchPending)
        return;
    // Used up whether or not a section is found, so a later rebuild of the page doesn't scroll it
    // again.
    m_matchPending = false;
    const std::optional<SettingsSection> section = matchedSection();
    // A whole page of its own, such as Styles, isn't a DivuSettingsPage. The cast then gives null
    // and nothing scrolls.
    auto* frame = qobject_cast<DivuSettingsPage*>(m_page.data());
    if (section && frame)
        frame->scrollTo(m_sections.value(*section));
}

SettingsSidebarRow* SettingsView::row(SettingsPage page) const { return m_rows.value(page); }

QList<SettingsSidebarRow*> SettingsView::shownRows() const
{
    QList<SettingsSidebarRow*> list;
    for (SettingsPage page : SettingsPages::shown()) {
        // isHidden asks whether the row itself was hidden, so the answer also holds before the
        // window is on screen, when isVisible would be false for every row.
        if (SettingsSidebarRow* r = m_rows.value(page); r && !r->isHidden())
            list << r;
    }
    return list;
}

bool SettingsView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_field && event->type() == QEvent::KeyPress) {
        // Returning true keeps the key from the field. Other keys, Return among them, pass
        // through, and the field reports Return by its own signal.
        const int key = static_cast<QKeyEvent*>(event)->key();
        // With no page listed the key goes on to the field.
        if (key == Qt::Key_Down)
            return step(1);
        if (key == Qt::Key_Up)
            return step(-1);
    }
    return QWidget::eventFilter(watched, event);
}

void SettingsView::syncSidebar()
{
    const QList<SettingsPage> kept = pages();
    const SettingsPage selected = m_state.settingsPage();
    for (auto it = m_rows.cbegin(); it != m_rows.cend(); ++it) {
        SettingsSidebarRow* r = it.value();
        r->setVisible(kept.contains(it.key()));
        r->setOn(it.key() == selected);
        // The problem count goes to Advanced, the page that holds the diagnostics section.
        r->setBadge(it.key() == SettingsPage::advanced ? m_state.problems() : 0);
    }
    m_noMatch->setText(noMatchSentence(query()));
    // The text's parent is the holder made by inset, so its margins go with it.
    m_noMatch->parentWidget()->setVisible(kept.isEmpty());
}

void SettingsView::syncPage()
{
    const SettingsPage page = m_state.settingsPage();
    const QList<SettingsSection> sections = SettingsPageTable::sections(page, SettingsPageFacts::of(m_state));
    // A new page, or a page of its own whose sections changed, is built afresh. Account turning
    // from its one section to none is such a change: there is no frame whose sections could be
    // swapped.
    if (!m_page || page != m_pageShown || (!SettingsPageTable::framed(page) && sections != m_sectionList)) {
        buildPage(page, sections);
        showMatch();
        return;
    }
    // Most state changes end here, and the page's widgets keep their focus and scroll position.
    if (sections == m_sectionList)
        return;
    // The same page with sections come or gone: the others stay as they are.
    auto* frame = qobject_cast<DivuSettingsPage*>(m_page.data());
    if (!frame) {
        buildPage(page, sections);
        return;
    }
    // When both permissions are given while Dictation is open, the permissions view is deleted
    // here and the other four are kept. erase returns the next entry, so the loop steps by itself
    // only past an entry it keeps.
    for (auto it = m_sections.begin(); it != m_sections.end();) {
        if (sections.contains(it.key())) {
            ++it;
            continue;
        }
        delete it.value();
        it = m_sections.erase(it);
    }
    // Collected in the table's order, since a section can move without coming or going: the first
    // problem takes diagnostics from the end of Advanced to its top. No view is made or deleted
    // then, and setSections gets the same views in a new order.
    QList<QWidget*> views;
    for (SettingsSection s : sections) {
        if (!m_sections.contains(s)) {
            if (QWidget* view = m_makeSection(s, m_state))
                m_sections.insert(s, view);
        }
        if (QWidget* view = m_sections.value(s))
            views << view;
    }
    frame->setSections(views);
    // A widget added to a parent already on screen stays hidden until it is shown.
    for (QWidget* view : std::as_const(views))
        view->show();
    m_sectionList = sections;
}

// Replaces the whole page and records what it was built from, so that the next syncPage has
// something to compare with.
void SettingsView::buildPage(SettingsPage page, const QList<SettingsSection>& sections)
{
    if (m_page) {
        // Hidden at once, so the old page takes no room in the layout beside the new one until the
        // event loop deletes it.
        m_page->hide();
        m_page->deleteLater();
    }
    // These pointers belong to the old page. One left here would pass for a view of the new page
    // when syncPage looks the section up.
    m_sections.clear();
    m_pageShown = page;
    // Holds the sections asked for, including those whose maker gave null. If it held just the
    // views made, it would differ from the table's list at each sync.
    m_sectionList = sections;

    QWidget* view = nullptr;
    if (sections.isEmpty()) {
        // An empty widget and not null, because syncPage rebuilds whenever m_page is null.
        view = new QWidget;
    } else if (SettingsPageTable::framed(page)) {
        auto* frame = new DivuSettingsPage(SettingsPages::title(page));
        for (SettingsSection s : sections) {
            if (QWidget* made = m_makeSection(s, m_state)) {
                m_sections.insert(s, made);
                frame->addSection(made);
            }
        }
        view = frame;
    } else if (QWidget* made = m_makeSection(sections.first(), m_state)) {
        // The same widget is both the page and its one section, so a later rebuild removes it
        // through m_page.
        m_sections.insert(sections.first(), made);
        view = made;
    } else {
        // A page whose view comes later shows its title meanwhile.
        view = new DivuSettingsPage(SettingsPages::title(page));
    }
    m_page = view;
    m_contentLayout->addWidget(view);
    // At once, not at the layout's next turn: the page's shortcuts work from now on.
    view->show();
}

} // namespace pemzo
