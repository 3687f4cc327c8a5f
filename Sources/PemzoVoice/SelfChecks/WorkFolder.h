#pragma once

#include <QString>

namespace pemzo {

// A check's private folder in the system's temporary folder: the prefix and
// a fresh UUID, made owner-only, removed with all it holds when the object
// goes (a failure to remove is ignored).
class WorkFolder {
    Q_DISABLE_COPY(WorkFolder)
public:
    // Throws FileError when the folder can't be made; a path that already
    // exists is never taken.
    explicit WorkFolder(const QString& prefix);
    ~WorkFolder();

    const QString& path() const { return m_path; }
    QString filePath(const QString& name) const;

private:
    QString m_path;
};

} // namespace pemzo
