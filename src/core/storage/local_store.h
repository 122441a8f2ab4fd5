#pragma once
// The per-user data folder and its whole-document JSON files. Each write goes to a new
// temporary file of its own beside the document ("<document>.<random>.tmp", created, never
// opened through a name that already exists), is flushed to disk and renamed over the
// document, one after another per path across every LocalStore of the process. Reads never fail.
#include "core/errors/failure.h"
#include "core/storage/account_info.h"
#include "core/storage/stored_item.h"
#include "models/json_fwd.h"

#include <QString>

#include <QCoro/QCoroTask>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace halvo {

// The maker and product names of the data folder (and of the Windows version block).
inline constexpr char kCompanyName[] = "Halvo Labs";
inline constexpr char kProductName[] = "Halvo";

// The data folder could not be created, or a document could not be written.
class StorageFailure : public SentenceFailure {
  public:
    using SentenceFailure::SentenceFailure;
};

// A document that held no readable object, moved aside before anything was written over it.
struct SetAsideDocument {
    QString document;  // its file name, "vault.json"
    QString keptAs;    // the full path it was moved to
};

class LocalStore {
  public:
    // The platform's data folder: on Linux $XDG_DATA_HOME (or ~/.local/share), then the
    // company folder and the product folder.
    LocalStore() = default;
    // A given data folder (tests).
    explicit LocalStore(QString dataFolder);

    // The platform's data folder for this user.
    static QString defaultDataFolder();

    // Creates the folder with missing parents (mode 0700) and removes a stale teams.json.
    // Fails when the folder cannot be created. Every other operation needs it done once.
    QCoro::Task<void> init();

    const QString& dataFolder() const { return _folder; }
    QString recordingsDir() const;

    QCoro::Task<Json> loadSettings();
    // The same read on the calling thread, for the little the first frame depends on (the
    // theme); needs no init, and a missing folder reads as empty.
    Json loadSettingsNow() const;
    QCoro::Task<void> saveSettings(Json map);
    // Sets one key of settings.json (null removes it) with the read inside the write chain,
    // so concurrent writers of other keys keep theirs.
    QCoro::Task<void> saveSetting(std::string key, Json value);

    QCoro::Task<std::optional<std::pair<AccountInfo, std::int64_t>>> loadAccount();
    QCoro::Task<void> saveAccount(AccountInfo account, std::int64_t revision);
    // Sets account.json's "revision" inside the write chain; the account stays as it is.
    QCoro::Task<void> saveRevision(std::int64_t revision);

    QCoro::Task<std::vector<StoredItem>> loadItems();
    QCoro::Task<void> saveItems(std::vector<StoredItem> items);
    // Writes the entries that `produce` gives the writer when this write's turn comes, on a
    // worker thread, so that sealing and encoding a large vault stay off the event loop; the
    // text goes to the file as it is written. A write still waiting when the next one is
    // queued behind it is left to that one, which finishes both.
    QCoro::Task<void> saveItemsFrom(std::function<void(StoredItemsText&)> produce);

    QCoro::Task<std::optional<Json>> loadDoc(QString name);
    QCoro::Task<void> saveDoc(QString name, Json map);

    // A document found holding no readable object (damaged, cut short, empty) is moved aside
    // by the read that finds it, in its write chain, so no write replaces it; it then reads as
    // missing. These are the ones moved in this folder, by any store, since the last call.
    std::vector<SetAsideDocument> takeSetAside();
    // Moves a readable document aside ("<name>.kept-<time>.json") in its write chain, before a
    // write that would replace it; the new path, or nothing when there was no document.
    QCoro::Task<std::optional<QString>> keepAside(QString name);

    // Deletes vault.json, account.json, the private documents and the recordings folder,
    // after the writes already queued for them. settings.json stays.
    QCoro::Task<void> clearAll();

  private:
    QString _doc(const QString& name) const;
    QString _accountFile() const { return _doc(QStringLiteral("account")); }
    QString _vaultFile() const { return _doc(QStringLiteral("vault")); }
    QString _settingsFile() const { return _doc(QStringLiteral("settings")); }

    static QCoro::Task<std::optional<Json>> _readJson(QString file);
    static QCoro::Task<void> _setAside(QString file);
    static QCoro::Task<void> _writeJson(QString file, Json map);
    // Queues `change` (current document in, document to write out) on the file's chain.
    static QCoro::Task<void> _updateJson(QString file, std::function<Json(std::optional<Json>)> change);

    QString _folder;
};

}  // namespace halvo
