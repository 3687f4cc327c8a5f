#pragma once

#include <QString>
#include <QStringList>

#include <exception>
#include <functional>

namespace pemzo {

// The lines a self-check prints, in the forms all of them share: result
// lines "ok   <text>" and "FAIL <text>", detail lines behind five blanks,
// "not run: <reason>" and "failed: <error>". Failed expectations are
// counted, so a check can go on and give its verdict at the end.
class CheckOutput {
    Q_DISABLE_COPY(CheckOutput)
public:
    using Sink = std::function<void(const QString& line)>;

    inline static const QString okPrefix = QStringLiteral("ok   ");
    inline static const QString failPrefix = QStringLiteral("FAIL ");
    inline static const QString detailPrefix = QStringLiteral("     ");
    inline static const QString notRunPrefix = QStringLiteral("not run: ");
    inline static const QString failedPrefix = QStringLiteral("failed: ");

    // Each line goes to standard output at once.
    CheckOutput();
    // Each line goes to the sink (tests).
    explicit CheckOutput(Sink sink);

    void line(const QString& text);
    void detail(const QString& text);
    // Prints the result line; a failure is counted under its text.
    bool expect(bool ok, const QString& text);
    void notRun(const QString& reason);
    void failed(const QString& error);
    // The error's own description, or "an unknown error".
    void failed(std::exception_ptr error);

    int failures() const { return int(m_failed.size()); }
    const QStringList& failedTexts() const { return m_failed; }
    bool passed() const { return m_failed.isEmpty(); }

    // What a caught error says of itself.
    static QString describe(std::exception_ptr error);
    // A byte count as "12 MB", in megabytes of 2^20 bytes.
    static QString megabytes(qint64 bytes);

private:
    Sink m_sink;
    QStringList m_failed;
};

} // namespace pemzo
