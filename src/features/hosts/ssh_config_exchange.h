#pragma once
// Exchanging hosts with OpenSSH client configuration: the import sheet's rules and its
// controller, and the export of the vault's SSH hosts.
#include "core/ssh/ssh_config.h"
#include "core/state/provider.h"
#include "models/vault_payload.h"

#include <QCoro/QCoroTask>
#include <QDate>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <map>
#include <set>
#include <string>
#include <vector>

class QVBoxLayout;

namespace halvo {

class HBanner;
class HButton;
class HCheckbox;
class HProgress;
class SshConfigHostList;
class HText;

// Whether a vault host already has this host's hostname (ignoring case), port and user.
bool importedHostExists(const SshConfigHost& host, const std::vector<VaultItem>& vaultHosts,
                        const std::string& localUser);
// The warnings shown under a host of the file.
QStringList importNotes(const SshConfigHost& host, const std::vector<SshConfigHost>& fileHosts);
// The line under a host's checkbox.
QString importDescription(const SshConfigHost& host, bool exists, const QStringList& notes,
                          const std::string& localUser);
// The record an imported host becomes.
HostPayload importedPayload(const SshConfigHost& host, const std::optional<std::string>& keyId,
                            const QString& sourceLabel, const std::string& localUser);
QString importedMessage(std::size_t hosts, std::optional<std::size_t> keys);

// The exported aliases: names with whitespace runs as "-", made unique ignoring case.
std::vector<std::string> exportAliases(const std::vector<const HostPayload*>& hosts);
// The hosts (SSH and mosh, in list order) as configuration text; `skipped` names the hosts
// the writer left out.
SshConfigExport buildSshConfig(const std::vector<VaultItem>& hosts, QDate today);
QString exportedMessage(std::size_t exported, const QString& fileName,
                        const std::vector<std::string>& skipped);

class SshConfigImportController : public QObject {
    Q_OBJECT
  public:
    SshConfigImportController(ProviderContainer& container, std::vector<SshConfigHost> hosts,
                              QString sourceLabel, std::string localUser, QObject* parent = nullptr);

    const std::vector<SshConfigHost>& hosts() const { return _hosts; }
    const QString& sourceLabel() const { return _source; }
    const std::string& localUser() const { return _localUser; }
    const std::set<std::string>& selected() const { return _selected; }
    bool exists(const SshConfigHost& host) const;
    bool importKeys() const { return _importKeys; }
    bool busy() const { return _busy; }
    // While busy: how many of the chosen hosts are stored, of how many.
    std::size_t storedCount() const { return _storedCount; }
    std::size_t chosenCount() const { return _chosenCount; }
    const QString& failure() const { return _failure; }

    void toggle(const std::string& alias, bool on);
    void selectAll(bool on);
    void setImportKeys(bool on);
    void import();
    QCoro::Task<void> importNow();

  Q_SIGNALS:
    void changed();
    // The import stored everything; the message for the snack.
    void finished(const QString& message);

  private:
    ProviderContainer& _container;
    std::vector<SshConfigHost> _hosts;
    QString _source;
    std::string _localUser;
    std::vector<VaultItem> _vaultHosts;  // as when the sheet opened, for "already in the vault"
    std::set<std::string> _selected;
    bool _importKeys = true;
    bool _busy = false;
    std::size_t _storedCount = 0;
    std::size_t _chosenCount = 0;
    QString _failure;
    // What earlier attempts stored: a retry saves under the same items instead of adding more.
    std::map<std::string, std::string> _storedHosts;  // alias -> id
    std::map<std::string, std::string> _storedKeys;   // IdentityFile path -> id
};

// Opens at once in its reading state, and shows the file's hosts once they are read.
class SshConfigImportSheet : public QWidget {
    Q_OBJECT
  public:
    SshConfigImportSheet(ProviderContainer& container, QString sourceLabel, QWidget* parent = nullptr);
    void showHosts(std::vector<SshConfigHost> hosts, std::string localUser, bool truncated);
    bool reading() const { return _controller == nullptr; }
    SshConfigImportController& controller() { return *_controller; }
    SshConfigHostList* list() const { return _list; }

  Q_SIGNALS:
    void done(const QString& message);
    void cancelled();

  private:
    void _render();

    ProviderContainer& _container;
    QString _source;
    SshConfigImportController* _controller = nullptr;
    HProgress* _reading = nullptr;
    HBanner* _failure = nullptr;
    HText* _count = nullptr;
    HButton* _toggleAll = nullptr;
    SshConfigHostList* _list = nullptr;
    HCheckbox* _keys = nullptr;
    HProgress* _progress = nullptr;
    HButton* _cancel = nullptr;
    HButton* _primary = nullptr;
};

// Reads ~/.ssh/config, or a file the user picks, and opens the import sheet.
QCoro::Task<void> showSshConfigImport(QWidget* context, ProviderContainer& container);
// Writes the vault's SSH and mosh hosts to a file the user picks.
QCoro::Task<void> exportSshConfigFile(QWidget* context, ProviderContainer& container);

// HOME, else USERPROFILE; USER, else USERNAME (both through the platform's environment).
std::optional<QString> homeFolder(ProviderContainer& container);
std::string localUserName(ProviderContainer& container);

// A file of ~/.ssh to read: the one named when it exists, else one the user picks (the
// picker opens in ~/.ssh). None when the user cancels or `context` goes meanwhile.
struct SshFileChoice {
    QString path;
    bool picked = false;
};
QCoro::Task<std::optional<SshFileChoice>> findOrPickSshFile(QWidget* context, ProviderContainer& container,
                                                            QString name);

}  // namespace halvo
