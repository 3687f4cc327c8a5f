#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

class QProcess;

namespace pemzo::test {

// Another program on the X clipboard, played by xclip. Each copy leaves an
// xclip serving the clipboard until someone else takes it; they are ended
// by stopOwners() or the destructor.
class XclipPeer {
    Q_DISABLE_COPY(XclipPeer)
public:
    XclipPeer() = default;
    ~XclipPeer();

    static bool available();

    // Takes the clipboard with one target (text when empty). False when xclip
    // does not start.
    [[nodiscard]] bool copy(const QByteArray& data, const QString& target = {});
    // Reads the clipboard in another process while this one keeps answering.
    // Empty when xclip fails or takes more than ten seconds.
    QByteArray paste(const QString& target = {}) const;

    // Ends every owner started so far; true when there was one.
    bool stopOwners();

private:
    QList<QProcess*> m_owners;
};

} // namespace pemzo::test
