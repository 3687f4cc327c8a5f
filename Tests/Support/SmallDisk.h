#pragma once

#include <QString>
#include <QStringList>

namespace pemzo::test {

// A small disk for tests of a disk that fills: a tmpfs of a given size,
// mounted by a child program that runs in a mount namespace of its own
// (unshare, as the user mapped to root there), so nothing outside it sees
// the disk and the disk goes with the child.
//
//     In the test:  ChildProgram child({"full-disk"}, env, SmallDisk::launcher());
//     In the child: SmallDisk disk(16 << 20);
//                   if (!disk.isMounted()) say("skipped: " + disk.why().toUtf8());
class SmallDisk {
    Q_DISABLE_COPY(SmallDisk)
public:
    // What a child program is started under to be able to mount one.
    static QStringList launcher();

    // Mounts the disk on a new folder; in a child started under launcher(),
    // before any thread starts.
    explicit SmallDisk(qint64 bytes);
    ~SmallDisk();

    bool isMounted() const { return m_mounted; }
    // Why no disk could be mounted.
    const QString& why() const { return m_why; }
    // The disk's root.
    const QString& path() const { return m_path; }

    // Takes all the disk's free space but `left` bytes, with one file.
    bool fillAllBut(qint64 left);
    // Gives the space of fillAllBut back.
    bool free();

private:
    QString m_path;
    QString m_why;
    bool m_mounted = false;
};

} // namespace pemzo::test
