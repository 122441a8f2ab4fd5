#include "core/storage/secure_store.h"

#include <QDebug>
#include <QLibrary>
#include <QThreadPool>
#include <QTimer>

#include <QCoro/QCoroSignal>

#include <qt6keychain/keychain.h>

#include <memory>

namespace halvo {

namespace {
struct JobResult {
    QKeychain::Error error = QKeychain::NoError;
    QString errorText;
    QString text;  // what a read found
};

// Starts the job once we are waiting for it (a job may finish inside start()), and
// collects its outcome before the job goes away.
QCoro::Task<JobResult> runJob(QKeychain::Job* job) {
    job->setAutoDelete(false);
    std::unique_ptr<QKeychain::Job, void (*)(QKeychain::Job*)> owner(
        job, [](QKeychain::Job* j) { j->deleteLater(); });
    QTimer::singleShot(0, job, [job] { job->start(); });
    co_await qCoro(job, &QKeychain::Job::finished);
    JobResult result;
    result.error = job->error();
    result.errorText =
        job->errorString().isEmpty() ? QStringLiteral("error %1").arg(job->error()) : job->errorString();
    if (auto* read = qobject_cast<QKeychain::ReadPasswordJob*>(job)) result.text = read->textData();
    co_return result;
}
}  // namespace

SecureStore::SecureStore(QString service) : _service(std::move(service)) {}

void SecureStore::loadClientEarly() {
#if defined(Q_OS_LINUX)
    // The keychain library opens libsecret itself at its first job; once loaded here, that
    // open finds it in place.
    QThreadPool::globalInstance()->start([] { QLibrary(QStringLiteral("secret-1"), 0).load(); });
#endif
}

QCoro::Task<std::optional<std::string>> SecureStore::read(QString key) {
    auto* job = new QKeychain::ReadPasswordJob(_service);
    job->setKey(key);
    const JobResult result = co_await runJob(job);
    if (result.error == QKeychain::NoError) {
        _available = true;
        co_return result.text.toStdString();
    }
    if (result.error == QKeychain::EntryNotFound) {
        _available = true;
        co_return std::nullopt;
    }
    _available = false;
    qDebug().noquote() << "Secure storage unavailable on read: " + result.errorText;
    co_return std::nullopt;
}

QCoro::Task<bool> SecureStore::write(QString key, std::string value) {
    auto* job = new QKeychain::WritePasswordJob(_service);
    job->setKey(key);
    job->setTextData(QString::fromStdString(value));
    const JobResult result = co_await runJob(job);
    if (result.error == QKeychain::NoError) {
        _available = true;
        co_return true;
    }
    _available = false;
    qDebug().noquote() << "Secure storage unavailable on write: " + result.errorText;
    co_return false;
}

QCoro::Task<void> SecureStore::remove(QString key) {
    auto* job = new QKeychain::DeletePasswordJob(_service);
    job->setKey(key);
    const JobResult result = co_await runJob(job);
    if (result.error != QKeychain::NoError && result.error != QKeychain::EntryNotFound)
        qDebug().noquote() << "Secure storage unavailable on delete: " + result.errorText;
}

QCoro::Task<void> SecureStore::clearAll() {
    co_await clearTokens();
    co_await clearQuickUnlockKey();
}

}  // namespace halvo
