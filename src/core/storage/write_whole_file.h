#pragma once
// Writes a whole file the user chose, through a temporary file renamed over it, so a
// write that fails leaves the old file as it was.
#include <QByteArray>
#include <QString>

#include <QCoro/QCoroTask>

namespace halvo {

// Creates the file or replaces its content; the work runs on a worker thread.
// Throws StorageFailure when the file cannot be written.
QCoro::Task<void> writeWholeFile(QString path, QByteArray bytes);

}  // namespace halvo
