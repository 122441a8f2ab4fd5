#include "core/storage/secure_store.h"

#include <QDebug>
#include <QLibrary>
#include <QTimer>

#include <QCoro/QCoroSignal>

#include <qt6keychain/keychain.h>

#include <chrono>
#include <memory>
#include <thread>

namespace halvo {

namespace {
struct JobResult {
    QKeychain::Error error = QKeychain::NoError;
    QString errorText;
    QString text;  // what a read found
};

// Starts the job once we are waiting for it (a job may finish inside start()), and
// collects its outcome before the job goes away. A job the keyring has not answered within
// `limit` counts as failed; it is left to end on its own (deleting a job that still waits
// for D-Bus is unsafe), and until it does, later jobs are not queued behind it.
QCoro::Task<JobResult> runJob(QKeychain::Job* job, std::chrono::milliseconds limit,
                              std::shared_ptr<SecureStore::Waits> waits) {
    JobResult result;
    if (waits->stuck > 0) {
        delete job;
        result.error = QKeychain::OtherError;
        result.errorText = QStringLiteral("the keyring has not answered an earlier request");
        co_return result;
    }
    job->setAutoDelete(false);
    QTimer::singleShot(0, job, [job] { job->start(); });
    ++waits->inFlight;
    auto finishing = qCoro(job, &QKeychain::Job::finished, limit);
    const auto outcome = co_await finishing;
    const bool answered = outcome.has_value();
    --waits->inFlight;
    if (!answered) {
        ++waits->stuck;
        QObject::connect(job, &QKeychain::Job::finished, job, [job, waits] {
            --waits->stuck;
            job->deleteLater();
        });
        result.error = QKeychain::OtherError;
        result.errorText = QStringLiteral("the keyring did not answer within %1 ms").arg(limit.count());
        co_return result;
    }
    result.error = job->error();
    result.errorText =
        job->errorString().isEmpty() ? QStringLiteral("error %1").arg(job->error()) : job->errorString();
    if (auto* read = qobject_cast<QKeychain::ReadPasswordJob*>(job)) result.text = read->textData();
    job->deleteLater();
    co_return result;
}
}  // namespace

SecureStore::SecureStore(QString service, std::chrono::milliseconds waitLimit)
    : _service(std::move(service)), _waitLimit(waitLimit) {}

void SecureStore::loadClientEarly() {
#if defined(Q_OS_LINUX)
    // The keychain library opens libsecret itself at its first job; once loaded here, that
    // open finds it in place. The first job would also connect to the session bus and open
    // an encrypted session with the keyring (a key exchange and several round trips)
    // before asking for anything: libsecret keeps one such session for the process, so it
    // is opened here, while the window is built, and the first read finds it ready. Nothing
    // is read. A thread of its own: a keyring that does not answer holds it until the bus
    // gives up, and must not hold one of the pool's few threads the start-up's reads need.
    std::thread([] {
        QLibrary secret(QStringLiteral("secret-1"), 0);
        if (!secret.load()) return;
        using GetService = void* (*)(int flags, void* cancellable, void** error);
        using Unref = void (*)(void*);
        auto getService = reinterpret_cast<GetService>(secret.resolve("secret_service_get_sync"));
        auto unref = reinterpret_cast<Unref>(secret.resolve("g_object_unref"));
        auto freeError = reinterpret_cast<Unref>(secret.resolve("g_error_free"));
        if (!getService || !unref || !freeError) return;
        constexpr int kOpenSession = 1 << 1;  // SECRET_SERVICE_OPEN_SESSION
        void* error = nullptr;
        if (void* service = getService(kOpenSession, nullptr, &error)) unref(service);
        if (error) freeError(error);
    }).detach();
#endif
}

QCoro::Task<std::optional<std::string>> SecureStore::read(QString key) {
    auto* job = new QKeychain::ReadPasswordJob(_service);
    job->setKey(key);
    auto running = runJob(job, _waitLimit, _waits);
    const JobResult result = co_await running;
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
    auto running = runJob(job, _waitLimit, _waits);
    const JobResult result = co_await running;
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
    auto running = runJob(job, _waitLimit, _waits);
    const JobResult result = co_await running;
    if (result.error != QKeychain::NoError && result.error != QKeychain::EntryNotFound)
        qDebug().noquote() << "Secure storage unavailable on delete: " + result.errorText;
}

QCoro::Task<void> SecureStore::clearAll() {
    co_await clearTokens();
    co_await clearQuickUnlockKey();
}

}  // namespace halvo
