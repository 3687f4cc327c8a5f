/*
 * Shows a card row that leads the user through turning on Voice Isolation: three numbered lines
 * and a closing hint. The wording comes from static functions that take the app's name, so it can
 * be had without building a widget. The constructor lays out the lines empty and then calls
 * setOthers(), which fills them. Later calls replace only the texts, so the widgets and their
 * layout stay as they were built.
 */
#include "PemzoClipboardKit/SettingsPages/MicModeSteps.h"

#include "PemzoClipboardKit/Design/DivuFont.h"
#include "PemzoClipboardKit/Design/DivuPalette.h"
#include "PemzoClipboardKit/Design/DivuSettingsCard.h"
#include "PemzoClipboardKit/Design/DivuText.h"
#include "PemzoSyncCore/Edition.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace pemzo {

const QString& MicModeSteps::info()
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid. A change of the app name after that call would not show here.
    static const QString text = infoFor(Edition::current().appName);
    return text;
}

QString MicModeSteps::infoFor(const QString& appName)
{
    return QStringLiteral("The desktop's own: it keeps only your voice and takes out a fan, typing and the room. Only "
                          "you can turn it on, in the desktop's Mic Mode panel. Turn On… opens it at the top right of "
                          "your screen, with ")
        + appName
        + QStringLiteral(" in it: click Voice Isolation there. The panel closes as soon as you click anywhere else. "
                         "Click Turn On… again if it does. It applies to the app it names: when another app is using "
                         "a microphone too (Cursor, a call), make sure the panel says ")
        + appName + QStringLiteral(". ") + closingLine;
}

QStringList MicModeSteps::steps(const QString& appName, const QStringList& others)
{
    QString second;
    // Only the first entry is named: for "Editor" and "Browser" the step speaks of Editor alone.
    if (others.isEmpty()) {
        second = QStringLiteral("Click Voice Isolation in that panel. This page says On as soon as the desktop has it.");
    } else {
        const QString& other = others.first();
        second = QStringLiteral("It must say ") + appName + QStringLiteral(": ") + other
            + QStringLiteral(" is using a microphone too, and a pick made for ") + other + QStringLiteral(" stays with ")
            + other + QStringLiteral(". Then click Voice Isolation. This page says On as soon as the desktop has it.");
    }
    // The order matters: entry 0 goes beside the digit 1, and the number of entries has to match
    // the lines the constructor builds.
    return {QStringLiteral("Look at the top right of your screen, near the tray: a small panel called Mic Mode, with ")
                + appName + QStringLiteral(" in it."),
            second,
            QStringLiteral("The panel closes the moment you click anywhere else. If it closed before you chose, click "
                           "Show It Again.")};
}

MicModeSteps::MicModeSteps(const QStringList& others, QWidget* parent)
    : DivuCardRow(nullptr, 10, parent)
{
    setAccessibleName(QStringLiteral("How to turn on Voice Isolation"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(DivuCardRow::sideInset, 10, DivuCardRow::sideInset, 10);
    column->setSpacing(7);
    const QFont number = DivuFont::system(11, QFont::DemiBold);
    for (int i = 1; i <= 3; ++i) {
        auto* row = new QHBoxLayout;
        row->setSpacing(8);
        auto* digit = new DivuText(QString::asprintf("%d", i), number, DivuPalette::amberInk());
        // A fixed width with right alignment keeps the three texts starting at the same left edge.
        digit->setFixedWidth(12);
        digit->setAlignment(Qt::AlignRight | Qt::AlignTop);
        row->addWidget(digit, 0, Qt::AlignTop);
        auto* text = new DivuText(QString(), DivuFont::system(12), DivuPalette::text());
        text->setWrap(DivuText::Wrap::wrap);
        text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        row->addWidget(text, 1);
        // The layout makes the texts children of this widget; the list only points to them.
        m_steps << text;
        column->addLayout(row);
    }
    auto* closing = new DivuText(closingLine, DivuFont::system(11), DivuPalette::faint());
    closing->setWrap(DivuText::Wrap::wrap);
    column->addWidget(closing);
    // Comes last because it writes into m_steps, which the loop has to fill first.
    setOthers(others);
}

void MicModeSteps::setOthers(const QStringList& others)
{
    m_others = others;
    const QStringList texts = steps(Edition::current().appName, others);
    // value() gives an empty string past the end, so a shorter list would blank a line instead of
    // reading out of bounds.
    for (int i = 0; i < m_steps.size(); ++i)
        m_steps[i]->setText(texts.value(i));
}

QStringList MicModeSteps::shownSteps() const
{
    QStringList texts;
    for (const DivuText* text : m_steps)
        texts << text->text();
    return texts;
}

} // namespace pemzo
