// Drawing shots into a folder, and the height a layout wants at a width.

#include "PemzoClipboardKit/Previews/Shot.h"

#include "PemzoClipboardKit/Design/DivuBackground.h"
#include "PemzoClipboardKit/DivuTestHelpers.h"

#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

using namespace pemzo;
using namespace pemzo::testing;

namespace {

// The shot holds nothing but the background, so a pixel in its middle can be compared with the
// theme's ink colour.
Previews::Shot plainShot(const QString& name, bool dark, QSize size = {120, 80})
{
    Previews::Shot shot(name, size, dark);
    shot.setWidget(std::make_unique<DivuBackground>());
    return shot;
}

// Turns its colour red once the event loop has run a tenth of a second.
class LateWidget : public QWidget {
public:
    LateWidget()
    {
        // Asks for no repaint, so red shows only in a paint that comes after this has run. Passing
        // the widget as context drops the call if the widget goes first.
        QTimer::singleShot(100, this, [this] { m_late = true; });
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), m_late ? Qt::red : Qt::blue);
    }

private:
    bool m_late = false;
};

} // namespace

class TestShot : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void writesOnePngAShot()
    {
        QTemporaryDir dir;
        std::vector<Previews::Shot> shots;
        shots.push_back(plainShot(QStringLiteral("plain-light"), false));
        shots.push_back(plainShot(QStringLiteral("plain-dark"), true));
        // Neither level exists yet, so render has to make both.
        const QString folder = dir.filePath(QStringLiteral("deep/er"));

        const QStringList written = Previews::render(shots, folder, std::nullopt);

        QCOMPARE(written, (QStringList{folder + "/plain-light.png", folder + "/plain-dark.png"}));
        // The files hold device pixels: at a ratio of 2, a shot of 120 × 80 becomes 240 × 160. The
        // ratio depends on the screen, so it is read and not assumed.
        const qreal ratio = shots.front().widget->devicePixelRatioF();
        QImage light(written[0], "PNG");
        QImage dark(written[1], "PNG");
        QCOMPARE(light.size(), QSize(120, 80) * ratio);
        QCOMPARE(dark.size(), QSize(120, 80) * ratio);
        QCOMPARE_COLOR(light.pixelColor(60, 40), inkOf(false));
        QCOMPARE_COLOR(dark.pixelColor(60, 40), inkOf(true));
        // The two shots are drawn in one call, so the theme has to change between them.
        QVERIFY(light.pixelColor(60, 40) != dark.pixelColor(60, 40));
    }

    void anExistingFileIsReplaced()
    {
        QTemporaryDir dir;
        QFile old(dir.filePath(QStringLiteral("plain-dark.png")));
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("not a picture");
        // Closed first, so that the old bytes are really in the file when render replaces it.
        old.close();
        std::vector<Previews::Shot> shots;
        shots.push_back(plainShot(QStringLiteral("plain-dark"), true));

        QCOMPARE(Previews::render(shots, dir.path(), std::nullopt).size(), 1);
        // The old text would load as a null image, so a picture here means it was replaced.
        QVERIFY(!QImage(old.fileName(), "PNG").isNull());
    }

    void queuedWorkRunsBeforeTheShot()
    {
        QTemporaryDir dir;
        std::vector<Previews::Shot> shots;
        Previews::Shot shot(QStringLiteral("late"), {40, 40}, false);
        shot.setWidget(std::make_unique<LateWidget>());
        shots.push_back(std::move(shot));

        // The timer needs 100 ms of a running event loop, so render has to run the loop that long
        // before it draws. Drawing at once would give blue.
        const QStringList written = Previews::render(shots, dir.path(), std::nullopt);

        QCOMPARE(written.size(), 1);
        QCOMPARE_COLOR(QImage(written[0], "PNG").pixelColor(20, 20), QColor(Qt::red));
    }

    void onlyWrittenFilesAreListed_data()
    {
        QTest::addColumn<QString>("prefix");
        QTest::addColumn<bool>("unwritable");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("a prefix, not a whole name") << "plain" << false << QStringList{"plain-light", "plain-dark"};
        QTest::newRow("case counts") << "Plain" << false << QStringList{};
        QTest::newRow("an empty shot is passed over") << "empty" << false << QStringList{};
        QTest::newRow("a folder that is a file") << "plain" << true << QStringList{};
    }

    void onlyWrittenFilesAreListed()
    {
        QFETCH(QString, prefix);
        QFETCH(bool, unwritable);
        QFETCH(QStringList, expected);
        QTemporaryDir dir;
        QString folder = dir.path();
        if (unwritable) {
            // A path that is already a file can't become a folder. This fails for every user,
            // while removed write permission wouldn't stop root.
            folder = dir.filePath(QStringLiteral("file"));
            QFile file(folder);
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        std::vector<Previews::Shot> shots;
        shots.push_back(plainShot(QStringLiteral("plain-light"), false));
        // No width means nothing to draw. It stands between two good shots, so passing it over
        // must not end the run.
        shots.push_back(plainShot(QStringLiteral("empty"), false, {0, 80}));
        shots.push_back(plainShot(QStringLiteral("plain-dark"), true));

        QStringList names;
        for (const QString& path : Previews::render(shots, folder, prefix)) {
            QVERIFY(QFile::exists(path));
            // Drops the folder and the last suffix, so "plain-light.png" compares as
            // "plain-light".
            names.append(QFileInfo(path).completeBaseName());
        }
        QCOMPARE(names, expected);
    }

    void fittingHeight_data()
    {
        QTest::addColumn<int>("fixed");
        QTest::addColumn<int>("expected");
        QTest::newRow("fixed height") << 37 << 37;
        // The layout asks for 0, and the answer is raised to 1, the least a picture can have.
        QTest::newRow("nothing in it") << 0 << 1;
    }

    void fittingHeight()
    {
        QFETCH(int, fixed);
        QFETCH(int, expected);
        QWidget holder;
        auto* layout = new QVBoxLayout(&holder);
        // The style's default margins would otherwise be added, and 37 wouldn't come back as 37.
        layout->setContentsMargins(0, 0, 0, 0);
        auto* child = new QWidget;
        child->setFixedHeight(fixed);
        layout->addWidget(child);
        QCOMPARE(Previews::fittingHeight(holder, 340), expected);
    }

    void fittingHeightFollowsTheWidth()
    {
        QWidget holder;
        auto* layout = new QVBoxLayout(&holder);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* text = new QLabel(QString(QStringLiteral("word ")).repeated(60));
        text->setWordWrap(true);
        layout->addWidget(text);
        // Sixty words need more lines at 120 than at 600. The same holder is asked twice, so the
        // first answer must not stick for the second width.
        QVERIFY(Previews::fittingHeight(holder, 120) > Previews::fittingHeight(holder, 600));
    }

    void modelsOutliveTheirWidget()
    {
        // Turns null by itself when the object is destroyed, so it tells whether the model is
        // alive without keeping it so.
        QPointer<QObject> model;
        bool widgetGoneFirst = false;
        {
            Previews::Shot shot(QStringLiteral("owned"), {10, 10}, false);
            QObject& kept = shot.keep(std::make_unique<QObject>());
            model = &kept;
            QWidget& widget = shot.setWidget(std::make_unique<QWidget>());
            // Runs while the widget is being destroyed and notes whether the model is still there.
            // A widget may use its model up to that point, so the shot has to let the widget go
            // first. The locals captured by reference are declared outside the scope and outlast
            // the shot.
            QObject::connect(&widget, &QObject::destroyed, [&] { widgetGoneFirst = model != nullptr; });
        }
        QVERIFY(widgetGoneFirst);
        QVERIFY(!model);
    }
};

QTEST_MAIN(TestShot)
#include "TestShot.moc"
