/*
 * Builds made-up but consistent data for previews: a clipboard history, a settings state and a
 * month of dictation and copy statistics. Sample times are ages in seconds that before() turns
 * into milliseconds counted back from a given moment, and the bulk data comes from arithmetic on
 * day and entry numbers rather than from chance, so the same moment gives the same samples.
 * sampleModel and sampleInsights load these lists into models. StillClock stands in for both clock
 * and scheduler there where a model needs them, so time doesn't move and no scheduled work runs.
 */
#include "PemzoClipboardKit/Previews/Previews.h"

#include "PemzoClipboardKit/Controller/AppState.h"
#include "PemzoClipboardKit/Diagnostics/DiagnosticChecks.h"
#include "PemzoClipboardKit/History/HistoryModel.h"
#include "PemzoClipboardKit/History/ImageCache.h"
#include "PemzoClipboardKit/Insights/InsightsModel.h"
#include "PemzoClipboardKit/Insights/InsightsSummary.h"
#include "PemzoClipboardKit/Polish/LocalLLM.h"
#include "PemzoPlatform/Time/Clock.h"
#include "PemzoPlatform/Time/Scheduler.h"
#include "PemzoSyncCore/Edition.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QTimeZone>

#include <algorithm>
#include <array>

namespace pemzo {

namespace {

// Seconds, held in 64 bits because the sums are later multiplied by 1000: 40 days is 3,456,000,000
// ms, more than a 32-bit int can hold.
constexpr qint64 minute = 60;
constexpr qint64 hour = 60 * minute;
constexpr qint64 day = 24 * hour;

// The same orange as the "colour" clip in sampleItems: 0.54 × 255 is about 138, or 8A, and 0.24 ×
// 255 is about 61, or 3D, which gives #FF8A3D.
const QColor accent = QColor::fromRgbF(1.0f, 0.54f, 0.24f);

// Work handed to a still scheduler: it never falls due.
class NeverDue final : public ScheduledWork {
public:
    // Cancelling is the one thing that ends the wait. Until then the work reports itself as
    // pending, as a real timer would before its time.
    void cancel() override { m_pending = false; }
    bool isPending() const override { return m_pending; }

private:
    bool m_pending = true;
};

// The age is in seconds and the result in milliseconds since the epoch, so an age of 90 gives now
// minus 90,000. A negative age would land in the future.
qint64 before(const QDateTime& now, qint64 seconds) { return now.toMSecsSinceEpoch() - seconds * 1000; }

// Fills through a path with its own colour, so the painter's current pen and brush are neither
// used nor changed.
void roundedRect(QPainter& painter, const QRectF& rect, qreal radius, const QColor& colour)
{
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    painter.fillPath(path, colour);
}

QColor white(double alpha) { return QColor::fromRgbF(1, 1, 1, float(alpha)); }

// One row of the sample table. Created and pinned are ages in seconds, not points in time, and an
// empty pinned means the clip isn't pinned. The device is held by reference, so the string given
// must outlive the row. Rows are filled by position, so a change in the order of fields must be
// made in the table too.
struct SampleClip {
    const char* id;
    HistoryItem::Kind kind;
    const QString& device;
    qint64 created;
    std::optional<qint64> pinned;
    std::optional<QString> app;
};

// The id doubles as the fingerprint, so two rows with the same id would also count as the same
// content. Ids must therefore stay distinct within the table.
HistoryItem makeClip(const SampleClip& clip, const QDateTime& now)
{
    HistoryItem::Fields fields;
    fields.id = QString::fromLatin1(clip.id);
    fields.fingerprint = fields.id;
    fields.kind = clip.kind;
    fields.device = clip.device;
    fields.created = before(now, clip.created);
    if (clip.pinned)
        fields.pinnedAt = before(now, *clip.pinned);
    fields.app = clip.app;
    // Format and size are filled in for pictures alone; the size is a fixed figure, not measured
    // from the image that sampleImage draws.
    if (clip.kind.type == HistoryItem::Kind::Case::image) {
        fields.format = QStringLiteral("png");
        fields.bytes = 1'240'000;
    }
    return HistoryItem(std::move(fields));
}

// Handed to InsightsSummary::make to turn app identifiers into readable names. An identifier not
// listed comes back unchanged, so an app added to sampleCopies needs an entry here to show a
// proper name.
QString appName(const QString& bundleID)
{
    static const std::array<std::pair<QString, QString>, 3> names{{
        {QStringLiteral("com.apple.Safari"), QStringLiteral("Safari")},
        {QStringLiteral("com.apple.Terminal"), QStringLiteral("Terminal")},
        {QStringLiteral("com.tinyspeck.slackmacgap"), QStringLiteral("Slack")},
    }};
    for (const auto& [id, name] : names) {
        if (id == bundleID)
            return name;
    }
    return bundleID;
}

QList<DiagnosticCheck> sampleChecks()
{
    // The accessibility row goes through the real check with trust switched off, so its wording
    // follows that code. The other rows are written out by hand and marked as passing. sampleState
    // sets its problem count of 1 and its accessibility flag separately, so change them together
    // with this list.
    DiagnosticChecks::Inputs untrusted;
    untrusted.trusted = false;
    return {
        {QStringLiteral("mic"), QStringLiteral("Microphone"), QStringLiteral("Allowed."), true, std::nullopt},
        DiagnosticChecks::accessibility(untrusted),
        {QStringLiteral("model"), QStringLiteral("Voice model"),
         QStringLiteral("Your voice v3 · 661 MB · loads when you dictate."), true, std::nullopt},
        {QStringLiteral("keys"), QStringLiteral("Shortcuts"), QStringLiteral("Working."), true, std::nullopt},
        {QStringLiteral("sync"), QStringLiteral("Sync with your Dodu"), StatusLine::connectedText, true, std::nullopt},
        {QStringLiteral("polish"), QStringLiteral("Polishing"),
         QStringLiteral("Polishing with Groq (openai/gpt-oss-120b). Mode in use: Smart."), true, std::nullopt},
        {QStringLiteral("memory"), QStringLiteral("Memory"), QStringLiteral("Pemzo 71 MB."), true, std::nullopt},
    };
}

// Each row holds the right spelling, the misheard forms and where the word came from. Whitechapel
// has no misheard forms, which covers the empty case.
QList<WordRow> sampleWords()
{
    const QString both = QStringLiteral("Dodu and this computer");
    return {
        {QStringLiteral("Amina"), {QStringLiteral("Ameena"), QStringLiteral("Aminah")}, both},
        {QStringLiteral("Jummah"), {QStringLiteral("Juma")}, Previews::phoneName},
        {QStringLiteral("InshaAllah"), {QStringLiteral("in sha Allah")}, Previews::phoneName},
        {QStringLiteral("Whitechapel"), {}, QStringLiteral("This computer")},
        {QStringLiteral("Pemzo"), {QStringLiteral("Pem zo"), QStringLiteral("pesto")}, both},
    };
}

} // namespace

QImage Previews::sampleImage(int width, int height)
{
    QImage image(std::max(width, 1), std::max(height, 1), QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // Drawn from the top down; the cards' places are counted from the bottom edge.
    QLinearGradient gradient(0, 0, 0, image.height());
    gradient.setColorAt(0, QColor::fromRgbF(0.10f, 0.10f, 0.12f));
    gradient.setColorAt(1, QColor::fromRgbF(0.03f, 0.03f, 0.04f));
    painter.fillRect(image.rect(), gradient);

    const qreal cardWidth = width - 44;
    for (int i = 0; i < 5; ++i) {
        // Card tops are measured from the top edge: 54, 174, 294, 414 and 534, each 96 high with a
        // gap of 24. Sizes don't scale with the image, so at 64 × 138 just the upper part of the
        // first card fits and the rest is clipped.
        const QRectF card(22, 150 + 120 * i - 96, cardWidth, 96);
        roundedRect(painter, card, 18, white(0.06));
        const qreal middle = card.center().y();
        const bool first = i == 0;
        // The first card's title bar is orange and shorter. With a width of 360 the card is 316
        // wide, so that bar is 158 and the others 205.4.
        roundedRect(painter, QRectF(card.left() + 18, middle - 20, cardWidth * (first ? 0.5 : 0.65), 12), 6,
                    first ? accent : white(0.35));
        roundedRect(painter, QRectF(card.left() + 18, middle + 8, cardWidth * 0.4, 10), 5, white(0.18));
    }
    // With no pen the circle has no outline. It is drawn last so it lies over any card it meets,
    // 40 above the bottom edge: from 684 to 740 in an image 780 high.
    painter.setPen(Qt::NoPen);
    painter.setBrush(accent);
    painter.drawEllipse(QRectF(width * 0.5 - 28, height - 40 - 56, 56, 56));
    return image;
}

QList<HistoryItem> Previews::sampleItems(const QDateTime& now)
{
    using Kind = HistoryItem::Kind;
    const QString notes = QStringLiteral("com.apple.Notes");
    const QString safari = QStringLiteral("com.apple.Safari");
    const QString code = QStringLiteral("void paste(const Clip& clip)\n"
                                        "{\n"
                                        "    clipboard.copy(clip);\n"
                                        "    if (accessibility.trusted())\n"
                                        "        frontApp().press(\"Ctrl+V\");\n"
                                        "}");
    // The first age is when the clip was copied and the second when it was pinned, so the pin's
    // age must be the smaller one: copied 9 days ago, pinned 8 days ago. The id "image" is also
    // the key under which sampleModel stores the pictures.
    const SampleClip table[] = {
        {"pin-address", Kind::makeText(QStringLiteral("Flat 4, 27 Fieldgate Street, London E1 1JU")), computerName,
         9 * day, 8 * day, notes},
        {"pin-email",
         Kind::makeText(QStringLiteral("Hi Sara, thanks so much for your patience! I'll have an answer for you by "
                                       "tonight.\n\nAmina")),
         computerName, 20 * day, 7 * day, QStringLiteral("com.apple.mail")},
        {"otp", Kind::makeText(QStringLiteral("482913")), phoneName, 90, std::nullopt, std::nullopt},
        {"meeting",
         Kind::makeText(QStringLiteral("Meeting moved to 4:30 in room 2.14. Bring the Q3 deck and the signed contract.")),
         phoneName, 360, std::nullopt, std::nullopt},
        {"link", Kind::makeText(QStringLiteral("https://github.com/amina-k/field-notes/pull/42")), computerName, 840,
         std::nullopt, safari},
        {"image", Kind::makeImage(QStringLiteral("x"), 1170, 2532), phoneName, 2280, std::nullopt, std::nullopt},
        {"code", Kind::makeText(code), computerName, 5700, std::nullopt, QStringLiteral("com.apple.Terminal")},
        {"iftar",
         Kind::makeText(QStringLiteral("Iftar at 7:12 tonight at the community hall. Details on https://example.org/iftar")),
         phoneName, 5 * hour, std::nullopt, std::nullopt},
        {"colour", Kind::makeText(QStringLiteral("#FF8A3D")), computerName, 26 * hour, std::nullopt, safari},
        {"files",
         Kind::makeFiles({QStringLiteral("/home/amina/Documents/Q3 report.pdf"),
                          QStringLiteral("/home/amina/Documents/Q3 numbers.numbers")}),
         computerName, 28 * hour, std::nullopt, QStringLiteral("com.apple.finder")},
        {"jummah", Kind::makeText(QStringLiteral("Are we still on for Jummah? I can drive.")), phoneName, 50 * hour,
         std::nullopt, std::nullopt},
    };
    QList<HistoryItem> items;
    for (const SampleClip& clip : table)
        items.append(makeClip(clip, now));
    // Newest first by sortTime, whatever the order of the table. The stable sort keeps clips with
    // equal times in table order, so the list comes out the same on each run.
    std::stable_sort(items.begin(), items.end(),
                     [](const HistoryItem& a, const HistoryItem& b) { return a.sortTime() > b.sortTime(); });
    return items;
}

Previews::StillClock::StillClock(const QDateTime& now) : m_millis(now.toMSecsSinceEpoch()) {}

// The callback is dropped without being stored, so nothing that waits for it will ever be woken.
// The returned object still lets the caller hold and cancel it as usual.
std::unique_ptr<ScheduledWork> Previews::StillClock::after(double, std::function<void()>)
{
    return std::make_unique<NeverDue>();
}

std::unique_ptr<ScheduledWork> Previews::StillClock::every(double, double, std::function<void()>)
{
    return std::make_unique<NeverDue>();
}

std::unique_ptr<HistoryModel> Previews::sampleModel(const QDateTime& now)
{
    // The clock goes with the model as its child, deleted after the model's own members.
    auto* clock = new StillClock(now);
    // The clock is passed twice because it serves as both clock and scheduler. It has to exist
    // before the model, which is why its parent can be set only on the next line.
    auto model = std::make_unique<HistoryModel>(computerName, *clock, *clock);
    clock->setParent(model.get());
    model->now = now;
    model->setItems(sampleItems(now));
    model->status = StatusLine{StatusLine::connectedText, StatusLine::Tone::good};
    model->phoneLine = QStringLiteral("Dodu · active 2 min ago");
    model->pastes = true;
    model->pendingIDs.clear();
    // Stored under the id of the image clip, at two size keys. Both pictures keep roughly the
    // shape of the 1170 × 2532 the clip claims: 64/138 and 360/780 are each about 0.46. The second
    // key is 1400 although the picture is smaller.
    model->images().preload(QStringLiteral("image"), 64, sampleImage(64, 138));
    model->images().preload(QStringLiteral("image"), 1400, sampleImage(360, 780));
    model->reset();
    return model;
}

// One flag switches between a computer linked to the phone and one just installed. Values that
// don't test it are the same in both, so an unlinked state still carries recordings, checks and
// recent errors.
std::unique_ptr<AppState> Previews::sampleState(bool linked)
{
    auto state = std::make_unique<AppState>();
    AppState& s = *state;
    s.setLinked(linked);
    s.setStatus(linked ? StatusLine{StatusLine::connectedText, StatusLine::Tone::good}
                       : StatusLine{StatusLine::notLinkedText, StatusLine::Tone::idle});
    // The text is wrapped in std::optional because a QString and std::nullopt have no common type,
    // and the conditional wouldn't compile without it. The same holds for the other optional
    // values below.
    s.setPhoneLine(linked ? std::optional(QStringLiteral("Dodu · active 2 min ago")) : std::nullopt);
    s.setServer(linked ? std::optional(QStringLiteral("sync.example.net")) : std::nullopt);
    // The backup summary further down repeats this figure as text, "12,480 clips", so the two must
    // be changed together.
    s.setClipCount(linked ? 12480 : 0);
    s.setHistoryLimit(50000);
    s.setHistoryDiskSize(linked ? QStringLiteral("48.2 MB") : QStringLiteral("Zero KB"));
    s.setImageCount(linked ? 312 : 0);
    // Matches the two pinned rows in sampleItems; it is not counted from them.
    s.setPinnedCount(linked ? 2 : 0);
    s.setAccessibilityAllowed(false);
    s.setLaunchAtLogin(true);
    s.setVoiceReady(linked);
    s.setVoiceHasVersion(linked);
    s.setVoiceModel(linked ? QStringLiteral("Your voice v3") : QStringLiteral("Not on this computer yet"));
    s.setVoiceGain(linked ? std::optional(QStringLiteral("44% fewer mistakes")) : std::nullopt);
    s.setVoiceDetail(linked ? QStringLiteral("661 MB · checked 3 min ago")
                            : QStringLiteral("About 680 MB, once, then the version tuned to your voice"));
    s.setMicAllowed(linked ? std::optional(true) : std::nullopt);
    s.setAiFromPhone(linked);
    s.setAiKey(linked ? std::optional(QStringLiteral("Your Dodu's key")) : std::nullopt);
    // The source text below names the same 42 words. Neither is counted from sampleWords, which
    // holds just five rows.
    s.setAiWords(linked ? 42 : 0);
    s.setAiSource(linked ? QStringLiteral("Your Dodu's 10 styles · updated 3 min ago. My words (42) keep their spelling "
                                          "in rewrites and dictation.")
                         : QStringLiteral("Your Dodu hasn't shared its AI settings yet, so these are Pemzo's built-in "
                                          "styles."));
    s.setSmartDictation(linked);
    s.setWords(linked ? sampleWords() : QList<WordRow>());
    // Needs both a link and an edition that isn't public. The summary that follows is set either
    // way, so it alone doesn't mean a backup can be made.
    s.setBackupAvailable(linked && !Edition::current().isPublic());
    s.setBackupSummary(QStringLiteral("Today at 9:12 AM · 48.6 MB · 12,480 clips"));
    s.setSmartDictationNote(QStringLiteral("Same as your Dodu"));
    s.setProfileShortcuts({{QStringLiteral("fix"), Shortcut{3, Shortcut::controlKey | Shortcut::optionKey}}});
    s.setSelectedModeID(linked ? QStringLiteral("smart") : QStringLiteral("plain"));
    s.setModeShortcuts({{QStringLiteral("email"), ModeShortcut{Hotkey::modifier(ModifierKey::rightCommand), true}}});
    s.setPhoneProfiles({{QStringLiteral("pro"), QStringLiteral("Professional"), QStringLiteral("briefcase"), true},
                        {QStringLiteral("personal"), QStringLiteral("Personal"), QStringLiteral("person"), false}});
    // The description comes from the recommended model itself, so this line follows a change of
    // recommendation.
    s.setLocalModelStatus(QStringLiteral("Not downloaded · ") + LocalLLM::recommended().blurb);
    s.setVoiceModelsSize(QStringLiteral("1.3 GB"));
    s.setMicDevice(QStringLiteral("Built-in Audio Analog Stereo · 48 kHz · mono"));
    s.setRecordingsSize(QStringLiteral("84 MB"));
    s.setDictationCount(128);
    s.setMemoryText(QStringLiteral("71 MB"));
    s.setChecks(sampleChecks());
    s.setProblems(1);
    s.setLastErrors({QStringLiteral("20:41:07  polish: Groq: timed out"),
                     QStringLiteral("19:02:55  sync: The network connection was lost.")});
    return state;
}

// Thirty days of dictations, where d is the age in days and i the entry within that day. Ids such
// as "3-2" join the two numbers and are unique within the list.
QList<DictationStat> Previews::sampleStats(const QDateTime& now)
{
    static const std::array<QString, 6> modes{QStringLiteral("Smart"),  QStringLiteral("Smart"),
                                              QStringLiteral("Message"), QStringLiteral("Plain"),
                                              QStringLiteral("Prompt"), QStringLiteral("Email")};
    static const std::array<std::pair<QString, QString>, 5> apps{{
        {QStringLiteral("net.whatsapp.WhatsApp"), QStringLiteral("WhatsApp")},
        {QStringLiteral("com.apple.Terminal"), QStringLiteral("Terminal")},
        {QStringLiteral("com.anthropic.claudefordesktop"), QStringLiteral("Claude")},
        {QStringLiteral("com.apple.mail"), QStringLiteral("Mail")},
        {QStringLiteral("com.apple.Notes"), QStringLiteral("Notes")},
    }};
    QList<DictationStat> stats;
    for (int d = 0; d < 30; ++d) {
        // Each sixth day loses the base of 2 and may end up empty, which gives the charts gaps.
        // Day 1 has 2 + 10 % 9 = 3 entries and day 6 has 0 + 45 % 9 = 0; no day has more than 10.
        const int n = (d % 6 == 0 ? 0 : 2) + (7 * d + 3) % 9;
        for (int i = 0; i < n; ++i) {
            DictationStat stat;
            stat.id = QString::number(d) + u'-' + QString::number(i);
            // Entries go back half an hour at a time from the present time of day, so early in the
            // morning later ones fall on the previous calendar day.
            stat.at = before(now, d * day + i * 30 * minute);
            // Between 12 and 81 words. For d = 1 and i = 2 it is 71 % 70 + 12 = 13. The length
            // follows at 2.4 words a second, or 144 a minute, so 13 words take about 5.4 seconds.
            stat.words = (13 * d + 29 * i) % 70 + 12;
            stat.seconds = stat.words / 2.4;
            // Smart is listed twice among the six modes so that it turns up twice as often in the
            // rotation.
            stat.mode = modes[(d + i) % 6];
            // Plain text isn't polished, so it names no engine. Otherwise the first entry of a day
            // and each fourth after it use this computer, and the rest Groq.
            if (stat.mode != QLatin1String("Plain"))
                stat.engine = i % 4 == 0 ? DictationStat::thisComputer : DictationStat::groq;
            const auto& [app, name] = apps[(d + i) % 5];
            stat.app = app;
            stat.appName = name;
            // True for two entries: the newest, where d + i is 0, and the one with d = 29 and i =
            // 8, where it is 37.
            stat.failed = (d + i) % 37 == 0;
            // The switch at 12 days agrees with the date sampleInsights gives for v3, and the
            // names must match the ones listed there.
            stat.model = d <= 12 ? QStringLiteral("Your voice v3") : QStringLiteral("Your voice v2");
            stats.append(stat);
        }
    }
    return stats;
}

QList<HistoryItem> Previews::sampleCopies(const QDateTime& now)
{
    QList<HistoryItem> clips;
    for (int d = 0; d < 30; ++d) {
        // Between 0 and 13 copies: day 0 has 4, while day 2 has 14 % 14 = 0, as does day 16.
        const int m = (4 + 5 * d) % 14;
        for (int j = 0; j < m; ++j) {
            HistoryItem::Fields fields;
            // Taken from the position, not the text, because all these clips hold the same "x" and
            // would otherwise look like one clip copied again and again. The id adds a "c" in
            // front, which keeps it apart from the ids in sampleStats.
            fields.fingerprint = QString::number(d) + u'-' + QString::number(j);
            fields.id = u'c' + fields.fingerprint;
            fields.kind = HistoryItem::Kind::makeText(QStringLiteral("x"));
            fields.created = before(now, d * day + j * 15 * minute);
            // Copies rotate by threes: one from the phone with no app, then one from each of two
            // apps on this computer.
            fields.device = j % 3 == 0 ? phoneName : computerName;
            if (j % 3 == 1)
                fields.app = QStringLiteral("com.apple.Terminal");
            else if (j % 3 == 2)
                fields.app = QStringLiteral("com.tinyspeck.slackmacgap");
            clips.append(HistoryItem(std::move(fields)));
        }
    }
    return clips;
}

std::unique_ptr<InsightsModel> Previews::sampleInsights()
{
    // Read once and used throughout, so the statistics, copies and summary agree on what counts as
    // today. Unlike the other samples this one takes no moment from the caller, so its dates move
    // with the real clock and the system's time zone.
    const QDateTime now = QDateTime::currentDateTime();
    auto model = std::make_unique<InsightsModel>();
    model->setSummary(InsightsSummary::make(sampleStats(now), sampleCopies(now), computerName, 30, 40, now,
                                            QTimeZone::systemTimeZone(), appName));
    // v2 dates from before the 30 days of samples and v3 from within them, so the change of model
    // falls inside the period. The current model's text below repeats v3's 44% by hand.
    model->setModels({{QStringLiteral("Your voice v2"), QStringLiteral("31% fewer mistakes"), before(now, 40 * day)},
                      {QStringLiteral("Your voice v3"), QStringLiteral("44% fewer mistakes"), before(now, 12 * day)}});
    model->setCurrentModel(QStringLiteral("In use: Your voice v3 · 44% fewer mistakes than the original"));
    return model;
}

} // namespace pemzo
