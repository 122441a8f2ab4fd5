#pragma once
// One device of the vault tests: a repository over its own data folder and protected-store
// service, on the fake account server, that can be stopped, started again and taken off the
// network. The keyring is the program's (vault_repository_test.cpp starts it).
#include "core/vault/vault_repository.h"
#include "models/json.h"
#include "support/fake_account_server.h"
#include "support/run_task.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUuid>

#include <chrono>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace halvo::test {

// An address where nothing listens.
inline const QString kNowhere = QStringLiteral("http://127.0.0.1:1");

// A child run of this program (vault_kill_test.cpp) is told its data folder in this variable.
inline constexpr char kKillChildFolder[] = "HALVO_TEST_KILL_FOLDER";

struct VaultDevice {
    // `canConfirm`: whether the device can confirm its user, which turns quick unlock on.
    explicit VaultDevice(FakeAccountServer& server, bool canConfirm = false)
        : server(server), canConfirm(canConfirm) {
        service = QStringLiteral("HalvoTest-%1").arg(QUuid::createUuid().toString(QUuid::Id128));
        start();
    }
    ~VaultDevice() { settle(); }
    VaultDevice(const VaultDevice&) = delete;
    VaultDevice& operator=(const VaultDevice&) = delete;

    void start() {
        VaultOptions options;
        options.dataFolder = folder.path();
        options.secureService = service;
        options.keyringWaitLimit = keyringWait;
        const bool confirm = canConfirm;
        options.deviceCanAuthenticate = [confirm]() -> QCoro::Task<bool> { co_return confirm; };
        options.onBackgroundError = [this](std::exception_ptr) { ++backgroundErrors; };
        if (!defaultServer.isEmpty()) options.defaultServerUrl = defaultServer;
        repo = std::make_unique<VaultRepository>(options);
        runTask(repo->bootstrap());
        if (repo->state().status == VaultStatus::signedOut) runTask(repo->setServerUrl(server.url()));
        if (movedTo) moveTo(*movedTo);
    }
    // Lets background pushes and syncs finish before the repository goes away.
    void settle() {
        if (!repo) return;
        waitUntil([&] { return !repo->state().syncing; });
        QCoreApplication::processEvents();
    }
    void stop() {
        settle();
        repo.reset();
    }
    void restart() {
        stop();
        start();
    }

    // Points the client elsewhere with its tokens, now and after every start, as a network
    // that comes and goes would.
    void moveTo(const QString& url) {
        movedTo = url;
        repo->api()->setServerUrl(url);
        repo->api()->setTokens(repo->api()->tokens());
    }
    void goOffline() { moveTo(kNowhere); }
    void goOnline() { moveTo(server.url()); }
    bool online() const { return !movedTo || *movedTo == server.url(); }

    QString path(const char* name) const { return folder.filePath(QString::fromLatin1(name)); }
    // A file of the data folder by name, and any file by its path.
    QByteArray file(const char* name) const { return fileAt(path(name)); }
    static QByteArray fileAt(const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    void put(const char* name, const QByteArray& bytes) const {
        QFile f(path(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }
    Json vaultJson() const { return Json::parse(file("vault.json").toStdString(), nullptr, false); }
    // The files the device kept aside, by name.
    QStringList keptAside() const {
        return QDir(folder.path())
            .entryList({QStringLiteral("*.damaged-*"), QStringLiteral("*.kept-*")}, QDir::Files, QDir::Name);
    }

    // Pushed, and the accepted revisions written to vault.json: the device writes nothing more
    // until it is asked to.
    bool pushed() {
        return waitUntil(
            [&] {
                if (state().pendingCount() != 0) return false;
                const Json vault = vaultJson();
                if (!vault.is_object()) return false;
                for (const Json& entry : vault["items"]) {
                    if (entry["pending_push"].get<bool>()) return false;
                }
                return true;
            },
            // vault.json holds 100,000 items in the large-vault test: reading it takes a while
            std::chrono::seconds(60));
    }

    const VaultState& state() const { return repo->state(); }
    // What the device shows: every live item's name by id.
    std::map<std::string, std::string> shown() const {
        std::map<std::string, std::string> items;
        for (const VaultItem& item : state().live()) items[item.id] = item.name();
        return items;
    }

    FakeAccountServer& server;
    bool canConfirm;
    QTemporaryDir folder;
    QString service;
    std::unique_ptr<VaultRepository> repo;
    int backgroundErrors = 0;
    QString defaultServer;  // the address used when settings.json names none; empty: the real default
    std::chrono::milliseconds keyringWait = SecureStore::defaultWaitLimit;
    std::optional<QString> movedTo;  // where the client is pointed after each start
};

}  // namespace halvo::test
