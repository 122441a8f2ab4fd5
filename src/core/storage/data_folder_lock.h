#pragma once
// One copy of the program per data folder: the copy that holds the folder's lock file keeps
// it for as long as it runs, and the system lets go of it when that process ends, however it
// ends. A second copy finds the lock taken and touches nothing.
#include <QString>

#include <memory>

namespace halvo {

// Said by a second copy started on a folder that another copy holds.
inline const QString kAlreadyRunningSentence = QStringLiteral(
    "Halvo is already running on this device. Switch to its window, or close it and try again.");

class DataFolderLock {
  public:
    enum class Outcome {
        held,     // this process holds the folder now
        taken,    // another process holds it
        unusable  // no lock can be made there (the start reports the folder itself)
    };

    // Takes the lock on `folder`, created when missing. Once held, temporary files that an
    // earlier run left behind (it ended in the middle of a write) are removed.
    static std::unique_ptr<DataFolderLock> take(const QString& folder, Outcome& outcome);
    ~DataFolderLock();

    DataFolderLock(const DataFolderLock&) = delete;
    DataFolderLock& operator=(const DataFolderLock&) = delete;

    const QString& folder() const { return _folder; }
    static QString lockFileName() { return QStringLiteral("halvo.lock"); }

  private:
    struct Handle;
    DataFolderLock(QString folder, std::unique_ptr<Handle> handle);

    QString _folder;
    std::unique_ptr<Handle> _handle;
};

}  // namespace halvo
