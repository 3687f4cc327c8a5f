// History store figures: load() time, the time until a staged load hands out
// the first screen, and the latency of a one-change write at
// 1k, 10k, 50k and 500k clips, the transactions of a burst of 1,000 changes, and
// loading 10k clips beside CopyQ's start-up with 10k text items (under Xvfb).

#include "Figures.h"
#include "Goal.h"
#include "PemzoSyncCore/ClipCrypto.h"
#include "PemzoSyncCore/Store/ClipDatabase.h"
#include "PemzoSyncCore/Store/HistoryStore.h"
#include "TextClips.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <algorithm>
#include <csignal>
#include <cstdio>

#include <malloc.h>
#include <sys/prctl.h>
#include <optional>

using namespace pemzo;

namespace {

// Runs of each load in measureStore(), the plain and the staged one alike. A figure is the median
// of its runs, so one slow run does not set it.
constexpr int loadRuns = 5;
constexpr int writeRuns = 41;
// Sets CopyQ's item limit, the fill script, the marker's name and the count that ends a timed run.
// The last measureStore() call in main() has its own 10000, so both must change together or the
// ratio compares different sizes.
constexpr int copyqItems = 10000;
constexpr int copyqRuns = 3;

// The X server and CopyQ go when the benchmark does, however it ends.
void dieWithParent()
{
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
}

using bench::figure;
using bench::median;

// Keeps fractions of a millisecond, which QElapsedTimer::elapsed() would cut off: 2,500,000 ns
// gives 2.5.
double millisSince(const QElapsedTimer& timer)
{
    return timer.nsecsElapsed() / 1e6;
}

// The times are medians in milliseconds. firstRowCount is no median: it comes from the last staged
// run.
struct StoreFigures {
    double load = 0;
    double firstRows = 0;  // until the first screen's clips are handed out
    double stagedWhole = 0; // until the whole list is, in the same load
    qsizetype firstRowCount = 0;
    // Covers saveSoon() and the flush() after it, while the next field covers a bare database
    // write, so the two can be set against each other.
    double oneChange = 0;
    double oneRowTransaction = 0;
};

// The database's share of a one-change write: one sealed-size row replaced
// in one transaction, with the history's rows around it.
double oneRowTransaction(const QString& folder)
{
    // A second handle on the store's own file. If it can't be opened, or a write fails, the result
    // is 0 instead of a time.
    auto db = ClipDatabase::open(folder + QStringLiteral("/history.sqlite"));
    if (!db)
        return 0;
    const QByteArray payload(260, 'x');
    QList<double> times;
    for (int run = 0; run < writeRuns; ++run) {
        QElapsedTimer timer;
        timer.start();
        // The id is the same in each run, so the runs leave one extra row at most, and the delete
        // after the loop takes it out again.
        if (!db->apply({{QStringLiteral("bench-probe"), payload}}, {}))
            return 0;
        times.append(millisSince(timer));
    }
    (void)db->apply({}, {QStringLiteral("bench-probe")});
    return median(times);
}

StoreFigures measureStore(const QString& folder, const ClipCrypto& crypto, int count)
{
    // Whatever is in the folder is deleted first, so callers must pass one that holds nothing to
    // keep.
    QDir(folder).removeRecursively();
    {
        // The inner scope destroys the writing store before the first timed load, so each load
        // below starts with a store object that has not seen the clips.
        HistoryStore store(folder, crypto);
        store.save(bench::textClips(count));
    }
    StoreFigures result;
    QList<double> loads;
    QList<HistoryItem> list;
    for (int run = 0; run < loadRuns; ++run) {
        HistoryStore store(folder, crypto);
        list.clear(); // the last run's clips are not this run's to free
        QElapsedTimer timer;
        timer.start();
        list = store.load();
        loads.append(millisSince(timer));
    }
    result.load = median(loads);
    // A wrong count is reported on stderr only; the figures are still returned.
    if (list.size() != count)
        std::fprintf(stderr, "loaded %lld of %d clips\n", qlonglong(list.size()), count);

    // The load as the engine starts it: the first screen, then the rest.
    QList<double> firsts, wholes;
    for (int run = 0; run < loadRuns; ++run) {
        HistoryStore store(folder, crypto);
        list.clear();
        // The last run's clips are freed: the allocator tidies its free lists
        // now, not in the first allocations of this run, as at a real start.
        ::malloc_trim(0);
        QElapsedTimer timer;
        timer.start();
        double wholeAt = 0;
        // The callback holds timer, wholeAt and list by reference, and the first two live for one
        // run only. It must therefore have run before the loop body ends.
        const std::optional<QList<HistoryItem>> first = store.loadInStages([&](QList<HistoryItem> items) {
            wholeAt = millisSince(timer);
            list = std::move(items);
        });
        // Taken as soon as loadInStages() returns and before flush(), so waiting for the rest of
        // the list is not counted as time to the first screen.
        const double firstAt = millisSince(timer);
        // Must stay ahead of the lines below, which read what the callback stored in wholeAt and
        // list.
        store.flush();
        // With no separate first screen, the clips arrive only with the whole list, so its time
        // and its size stand in for the first screen's.
        firsts.append(first ? firstAt : wholeAt);
        wholes.append(wholeAt);
        result.firstRowCount = first ? first->size() : list.size();
    }
    result.firstRows = median(firsts);
    result.stagedWhole = median(wholes);
    if (list.size() != count)
        std::fprintf(stderr, "the staged load gave %lld of %d clips\n", qlonglong(list.size()), count);

    // One store serves all the writes and has loaded the list itself, so each save differs from
    // the one before in a single clip.
    HistoryStore store(folder, crypto);
    list = store.load();
    QList<double> writes;
    for (int run = 0; run < writeRuns; ++run) {
        // The step of 7919 spreads the edits over the list: with 1,000 clips, runs 0, 1 and 2
        // change clips 0, 919 and 838. It is a prime that divides none of the sizes used, so no
        // clip comes up twice in the 41 runs. The edit, and any copy of a shared list it causes,
        // happens before the timer starts.
        list[(run * 7919) % list.size()].edit().usedAt = 1'800'000'000'000 + run; // one clip reused
        QElapsedTimer timer;
        timer.start();
        store.saveSoon(list);
        // Inside the timed span, so that work saveSoon() puts off is counted too.
        store.flush();
        writes.append(millisSince(timer));
    }
    result.oneChange = median(writes);
    store.flush();
    // The store is still open here, so this measures a write to the same file through a second
    // handle, with all the history's rows in place.
    result.oneRowTransaction = oneRowTransaction(folder);
    return result;
}

// Returns how many transactions 1,000 saveSoon() calls and one flush() take. A result of 1,000
// would mean one per change; a lower one means changes were written together.
qint64 burstTransactions(const QString& folder, const ClipCrypto& crypto)
{
    QDir(folder).removeRecursively();
    HistoryStore store(folder, crypto);
    QList<HistoryItem> list = bench::textClips(1000);
    store.save(list);
    // The lists are made first, so the burst is the calls alone, as when the
    // engine records changes back to back.
    QList<QList<HistoryItem>> burst;
    for (int change = 0; change < 1000; ++change) {
        // The pins add up: entry 2 of the burst has clips 0, 1 and 2 pinned, and differs from
        // entry 1 in clip 2 alone.
        list[change].edit().pinnedAt = 1'800'000'000'000 + change;
        burst.append(list);
        // Appending only shares the list's data. Detaching copies it now, so each entry has an
        // array of its own before the burst begins.
        burst.last().detach();
    }
    // Read after the first save, so the transactions counted up to here are left out of the
    // result.
    const qint64 before = store.transactionCount();
    for (const auto& next : std::as_const(burst))
        store.saveSoon(next);
    // Must come before the count is read, or changes still waiting would be left out.
    store.flush();
    return store.transactionCount() - before;
}

// CopyQ in a private home under Xvfb, filled once and kept between runs.
class CopyQPeer {
public:
    explicit CopyQPeer(const QString& home)
        : m_home(home)
    {
    }

    // CopyQ is stopped first, while its display still exists, and Xvfb after it. Both steps do
    // nothing for a process that was never started, so this also holds when start() gave up early.
    ~CopyQPeer()
    {
        stopServer();
        if (m_xvfb.state() != QProcess::NotRunning) {
            m_xvfb.terminate();
            m_xvfb.waitForFinished(3000);
        }
    }

    // Why CopyQ can't run here, or nothing.
    std::optional<QString> start()
    {
        // The path found here and the environment built below are used by each later server and
        // client process, so start() must succeed before the other calls.
        m_copyq = QStandardPaths::findExecutable(QStringLiteral("copyq"));
        if (m_copyq.isEmpty())
            return QStringLiteral("copyq is not installed (apt-get install copyq)");
        const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        if (xvfb.isEmpty())
            return QStringLiteral("Xvfb is not installed");
        // Looks upward from 91 for a number with neither a socket nor a lock file: if 91 has a
        // socket and 92 a lock, it takes 93.
        int display = 91;
        while (QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(display))
               || QFileInfo::exists(QStringLiteral("/tmp/.X%1-lock").arg(display)))
            ++display;
        m_display = QStringLiteral(":%1").arg(display);
        m_xvfb.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // The modifier runs in the forked child before exec, and the death signal set there stays
        // in force across exec.
        m_xvfb.setChildProcessModifier(dieWithParent);
        m_xvfb.start(xvfb, {m_display, QStringLiteral("-nolisten"), QStringLiteral("tcp"), QStringLiteral("-screen"),
                            QStringLiteral("0"), QStringLiteral("800x600x24")});
        QElapsedTimer wait;
        wait.start();
        // The socket's appearance is taken as the sign that the X server is up; it is looked for
        // every 20 ms, for about 10 seconds.
        while (!QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(display))) {
            if (m_xvfb.state() == QProcess::NotRunning || wait.elapsed() > 10000)
                return QStringLiteral("Xvfb did not start");
            QThread::msleep(20);
        }

        // The empty entry makes the home folder itself.
        for (const char* sub : {"", "/.config", "/.local/share", "/runtime"})
            QDir().mkpath(m_home + QLatin1String(sub));
        // The XDG rules want the runtime folder open to its owner only.
        QFile::setPermissions(m_home + QStringLiteral("/runtime"),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        m_env = QProcessEnvironment::systemEnvironment();
        m_env.insert(QStringLiteral("HOME"), m_home);
        m_env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home + QStringLiteral("/.config"));
        m_env.insert(QStringLiteral("XDG_DATA_HOME"), m_home + QStringLiteral("/.local/share"));
        m_env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_home + QStringLiteral("/runtime"));
        m_env.insert(QStringLiteral("DISPLAY"), m_display);
        // Together with the two removals below, this keeps CopyQ on the Xvfb display and away from
        // the desktop session the benchmark was started from.
        m_env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        m_env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        m_env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        return std::nullopt;
    }

    // Fills the tab with the items once; later runs find them in the kept folder.
    std::optional<QString> fillOnce()
    {
        // The count is part of the name, so a changed copyqItems does not match an old marker and
        // the tab is filled again.
        const QString marker = m_home + QStringLiteral("/filled-%1").arg(copyqItems);
        if (QFileInfo::exists(marker))
            return std::nullopt;
        if (auto why = startServerAndWait(60000))
            return why;
        // Comes before the fill because CopyQ drops items above its limit. The result is not
        // looked at here; the size check below would show too few items.
        client({QStringLiteral("config"), QStringLiteral("maxitems"), QString::number(copyqItems)});
        // All items go in through one add call, with apply() turning the array into arguments. The
        // index makes each text different.
        const QString script = QStringLiteral("var items = []; for (var i = 0; i < %1; ++i) items.push('Clip number ' "
                                              "+ i + ', some copied text of a usual length.'); add.apply(this, items);")
                                   .arg(copyqItems);
        const auto added = client({QStringLiteral("eval"), script}, 120000);
        if (!added)
            return QStringLiteral("copyq eval failed");
        const auto size = client({QStringLiteral("size")});
        // An answer that is not a number turns into 0 and so fails this check as well.
        if (!size || size->trimmed().toInt() != copyqItems)
            return QStringLiteral("copyq holds %1 items, not %2").arg(size.value_or(QByteArray("?")).trimmed(),
                                                                      QString::number(copyqItems));
        stopServer();
        // Written last, after the count was right and the server was stopped, so a fill that
        // failed earlier leaves no marker and is tried again.
        QFile(marker).open(QIODevice::WriteOnly);
        return std::nullopt;
    }

    // From the server's start until `copyq size` answers with every item.
    std::optional<double> timeStartToSize(QString& why)
    {
        QElapsedTimer timer;
        timer.start();
        startServer();
        // Asks again without a pause. Each question starts a client process, so the figure
        // includes the run time of the client that got the full count.
        for (;;) {
            const auto size = client({QStringLiteral("size")}, 5000);
            if (size && size->trimmed().toInt() == copyqItems)
                break;
            // Checked only between answers, and one client may take 5 seconds, so giving up can
            // come some seconds after the minute.
            if (timer.elapsed() > 60000) {
                why = QStringLiteral("copyq size did not reach %1 (last answer %2)")
                          .arg(copyqItems)
                          .arg(QString::fromUtf8(size.value_or(QByteArray("none")).trimmed()));
                stopServer();
                return std::nullopt;
            }
        }
        // Read before the server is stopped, so its shutdown is not part of the figure.
        const double elapsed = millisSince(timer);
        stopServer();
        return elapsed;
    }

private:
    // Returns without waiting for the server to be ready; callers find that out through client().
    // The log is appended to, so it holds the output of all runs.
    void startServer()
    {
        m_server = std::make_unique<QProcess>();
        m_server->setProcessEnvironment(m_env);
        m_server->setChildProcessModifier(dieWithParent);
        m_server->setProcessChannelMode(QProcess::MergedChannels);
        m_server->setStandardOutputFile(m_home + QStringLiteral("/server.log"), QIODevice::Append);
        m_server->start(m_copyq, {});
    }

    std::optional<QString> startServerAndWait(int timeoutMs)
    {
        startServer();
        QElapsedTimer timer;
        timer.start();
        // Any successful answer will do here, whatever the count, since the tab may still be
        // empty.
        while (!client({QStringLiteral("size")}, 5000)) {
            if (timer.elapsed() > timeoutMs || m_server->state() == QProcess::NotRunning)
                return QStringLiteral("the copyq server did not start (see %1/server.log)").arg(m_home);
            QThread::msleep(20);
        }
        return std::nullopt;
    }

    // Asks CopyQ to exit by itself and kills it only if it is still running 20 seconds later.
    // Without a running server it does nothing, so it can be called twice.
    void stopServer()
    {
        if (!m_server || m_server->state() == QProcess::NotRunning)
            return;
        client({QStringLiteral("exit")}, 10000);
        if (!m_server->waitForFinished(20000)) {
            m_server->kill();
            m_server->waitForFinished(5000);
        }
        m_server.reset();
    }

    // Runs one copyq command and returns its standard output. A timeout, a failed start, a crash
    // and a non-zero exit code all give nullopt, so callers can't tell them apart.
    std::optional<QByteArray> client(const QStringList& args, int timeoutMs = 10000)
    {
        QProcess process;
        process.setProcessEnvironment(m_env);
        process.start(m_copyq, args);
        if (!process.waitForFinished(timeoutMs)) {
            process.kill();
            process.waitForFinished(1000);
            return std::nullopt;
        }
        if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
            return std::nullopt;
        return process.readAllStandardOutput();
    }

    QString m_home;
    QString m_copyq;
    QString m_display;
    QProcess m_xvfb;
    QProcessEnvironment m_env;
    // Null before the first start and again after a stop.
    std::unique_ptr<QProcess> m_server;
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QString base = QCoreApplication::applicationDirPath() + QStringLiteral("/history-store-data");
    QDir().mkpath(base);
    // The key is new in each process, so clips an earlier run sealed can't be read with it. The
    // store folders are emptied before use for that reason too.
    const ClipCrypto crypto(ClipCrypto::randomKey());

    StoreFigures figures[4];
    // The name arrays here and below go by the same index, and the ratios pick sizes by position:
    // 0 is 1k, 2 is 50k and 3 is 500k. A size put in between shifts them.
    const int counts[4] = {1000, 10000, 50000, 500000};
    const char* loadNames[4] = {"load_1k", "load_10k", "load_50k", "load_500k"};
    const char* writeNames[4] = {"one_change_write_1k", "one_change_write_10k", "one_change_write_50k",
                                 "one_change_write_500k"};
    const char* rowNames[4] = {"one_row_transaction_1k", "one_row_transaction_10k", "one_row_transaction_50k",
                               "one_row_transaction_500k"};
    for (int i = 0; i < 4; ++i) {
        figures[i] = measureStore(base + QStringLiteral("/ours-%1").arg(counts[i]), crypto, counts[i]);
        figure(loadNames[i], figures[i].load, "ms");
        figure(writeNames[i], figures[i].oneChange, "ms");
        figure(rowNames[i], figures[i].oneRowTransaction, "ms");
    }
    // With 2 ms at 1k and 3 ms at 50k this gives 1.5, within the goal of 2.
    figure("one_change_write_50k_vs_1k", figures[2].oneChange / figures[0].oneChange, "x (goal <= 2)");
    bench::goalAtMost("one_change_write_50k_vs_1k", figures[2].oneChange / figures[0].oneChange, 2);
    figure("one_change_write_500k_vs_1k", figures[3].oneChange / figures[0].oneChange, "x");
    // The first screen is handed out before the rest of the list is decoded.
    const char* sizeNames[4] = {"1k", "10k", "50k", "500k"};
    for (int i = 2; i < 4; ++i) {
        std::printf("first_rows_%s: %.3f ms (%lld clips; the whole list after %.3f ms)\n", sizeNames[i],
                    figures[i].firstRows, qlonglong(figures[i].firstRowCount), figures[i].stagedWhole);
        std::fflush(stdout);
    }
    bench::goalAtMost("first_rows_500k_ms", figures[3].firstRows, 100);
    figure("burst_1000_changes_transactions", double(burstTransactions(base + QStringLiteral("/burst"), crypto)),
           "transactions");

    CopyQPeer copyq(base + QStringLiteral("/copyq-home"));
    std::optional<QString> why = copyq.start();
    if (!why)
        why = copyq.fillOnce();
    QList<double> starts;
    QString failure;
    // Does not run at all when CopyQ could not be started or filled, and ends at the first failed
    // run.
    for (int run = 0; !why && run < copyqRuns; ++run) {
        const auto ms = copyq.timeStartToSize(failure);
        if (!ms) {
            why = failure;
            break;
        }
        starts.append(*ms);
    }
    // A peer that can't be measured is no failure: the store's own figures are already printed,
    // and the exit code stays 0.
    if (why) {
        std::printf("copyq: not measured: %s\n", qPrintable(*why));
        return 0;
    }
    // Ours again, side by side with the peer's runs.
    const double load10k = measureStore(base + QStringLiteral("/ours-10000"), crypto, 10000).load;
    // All the runs succeeded if this is reached, so the list is not empty.
    const double copyqStart = median(starts);
    figure("load_10k_side_by_side", load10k, "ms");
    figure("copyq_start_to_size_10k", copyqStart, "ms");
    // Below 1 means the store is faster: 120 ms against 600 ms gives 0.2, within the goal of 0.3.
    figure("load_10k_vs_copyq_ratio", load10k / copyqStart, "x (goal <= 0.3)");
    bench::goalAtMost("load_10k_vs_copyq_start_to_size", load10k / copyqStart, 0.3);
    return 0;
}
