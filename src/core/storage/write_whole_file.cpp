#include "core/storage/write_whole_file.h"

#include "core/storage/local_store.h"

#include <QDir>
#include <QFuture>
#include <QSaveFile>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

namespace halvo {

namespace {

const QString kWriteFailedMessage = QStringLiteral("Halvo could not write this file.");

// The reason the write failed, or nothing.
QString writeWholeNow(const QString& path, const QByteArray& bytes) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return file.errorString();
    if (file.write(bytes) != bytes.size()) {
        const QString reason = file.errorString();
        file.cancelWriting();
        return reason;
    }
    if (!file.commit()) return file.errorString();
    return {};
}

}  // namespace

QCoro::Task<void> writeWholeFile(QString path, QByteArray bytes) {
    QFuture<QString> written = QtConcurrent::run(writeWholeNow, path, bytes);
    const QString reason = co_await written;
    if (!reason.isNull())
        throw StorageFailure(kWriteFailedMessage,
                             QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(path), reason));
}

}  // namespace halvo
