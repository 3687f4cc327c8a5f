#pragma once

#include <QByteArray>
#include <QString>

#include <exception>

namespace pemzo::MacBackup {

// The one error of the backup format, its server calls, its service and its
// controller. Each kind has a sentence for the user; `damaged` names what.
struct Failure : std::exception {
    enum class Kind { damaged, notABackup, newer, noBackup, wrongKey, oldServer, notFromAMac };

    explicit Failure(Kind kind, QString text = {});

    static Failure damaged(const QString& what) { return Failure(Kind::damaged, what); }
    static Failure notABackup() { return Failure(Kind::notABackup); }
    static Failure newer() { return Failure(Kind::newer); }
    static Failure noBackup() { return Failure(Kind::noBackup); }
    static Failure wrongKey() { return Failure(Kind::wrongKey); }
    static Failure oldServer() { return Failure(Kind::oldServer); }
    static Failure notFromAMac() { return Failure(Kind::notFromAMac); }

    // The sentence shown to the user.
    [[nodiscard]] QString description() const;
    const char* what() const noexcept override { return m_what.constData(); }

    bool operator==(const Failure& other) const { return kind == other.kind && text == other.text; }

    Kind kind;
    QString text; // what is damaged; empty for the other kinds

private:
    QByteArray m_what;
};

} // namespace pemzo::MacBackup
