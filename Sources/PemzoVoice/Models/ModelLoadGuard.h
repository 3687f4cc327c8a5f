#pragma once

#include <QString>
#include <QStringList>

namespace pemzo {

// Keeps a model folder the speech library can't load from ending the
// process. The library ends it, rather than failing, on a transducer whose
// encoder lacks the numbers it reads from the metadata or whose tokens don't
// end in the blank, even when every file matches its digest. Those are
// looked for before a load; anything else that ends a run while a folder
// loads is caught by the marker the load leaves behind, and that folder is
// never loaded again until its files are replaced.
class ModelLoadGuard final {
public:
    // In the model folder: the marker of a load under way (the folder's
    // stamp), and the record of a folder that ended a run (the same stamp).
    static inline const QString loadingFile = QStringLiteral(".loading");
    static inline const QString endedRunFile = QStringLiteral(".ended-run");

    // The encoder's metadata entries the library reads as numbers.
    static const QStringList encoderNumbers;

    // The files to repair before the folder may be loaded, in the order of
    // the needed files; empty when it may. Every needed file when a load of
    // these very files ended a run: a marker left by another run is turned
    // into that record here. Reads the ONNX files' top level and the tokens,
    // never the weights. Never throws.
    static QStringList unloadable(const QString& folder);

    // The marker, on disk while any load of the folder in this process holds it.
    class Loading {
    public:
        explicit Loading(QString folder);
        ~Loading();
        Loading(const Loading&) = delete;
        Loading& operator=(const Loading&) = delete;

    private:
        QString m_folder;
    };

    // After a load the library refused: the folder's verified stamp goes, so
    // the next check hashes its files again and repairs what doesn't match.
    static void refused(const QString& folder);
    // The records go with files that are replaced.
    static void forget(const QString& folder);

private:
    ModelLoadGuard() = delete;
};

} // namespace pemzo
