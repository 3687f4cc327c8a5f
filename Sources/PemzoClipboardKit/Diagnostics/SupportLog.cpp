#include "PemzoClipboardKit/Diagnostics/SupportLog.h"

#include <QLocale>
#include <QSaveFile>

namespace pemzo {

namespace SupportLog {

QString header(const Facts& facts)
{
    QString text = QStringLiteral("Pemzo Clipboard ") + facts.version + QStringLiteral(" (")
        + facts.build.value_or(QStringLiteral("?")) + QStringLiteral(") · ") + facts.system;
    text += QStringLiteral("\nStarted ") + QLocale().toString(facts.started.toLocalTime(), QLocale::ShortFormat)
        + QStringLiteral(" · memory ") + facts.memory;
    QStringList checks;
    for (const DiagnosticCheck& check : facts.checks)
        checks.append(QStringLiteral("  ") + (check.ok ? QStringLiteral("ok ") : QStringLiteral("!! "))
                      + QLatin1Char(' ') + check.title + QStringLiteral(": ") + check.detail);
    text += QStringLiteral("\nChecks:\n") + checks.join(QLatin1Char('\n'));
    QStringList problems;
    for (const QString& line : facts.problems)
        problems.append(QStringLiteral("  ") + line);
    text += QStringLiteral("\nRecent problems:\n") + problems.join(QLatin1Char('\n'));
    return text;
}

QString fileName(const QDateTime& now)
{
    return QStringLiteral("Pemzo Clipboard log ") + now.toLocalTime().toString(QStringLiteral("yyyy-MM-dd-HHmm"))
        + QStringLiteral(".txt");
}

bool write(const QString& path, const QString& text)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const QByteArray data = text.toUtf8();
    if (file.write(data) != data.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

} // namespace SupportLog

} // namespace pemzo
