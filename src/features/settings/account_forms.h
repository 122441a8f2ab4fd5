#pragma once
// The drafts, checks and calls behind the backup, change-password and delete-account
// sheets. No widgets: the sheets render these states and forward the user's input.
#include "core/vault/vault_repository.h"

#include <QByteArray>
#include <QDate>
#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

namespace halvo {

// "halvo-backup-2027-03-05.halvobackup".
QString backupFileName(const QDate& today);
// "Restored 1 item", "Restored 12 items".
QString restoredMessage(int count);
// The strength word, ". " and the hint; empty for an empty password.
QString strengthCaption(const QString& password);
// The delete-account warning for `live` items.
QString eraseWarning(int live);

// Asks where to save and writes; nothing when the user cancelled.
using BackupSaver = std::function<QCoro::Task<std::optional<QString>>(QString name, QByteArray bytes)>;

class BackupController : public QObject {
    Q_OBJECT
  public:
    struct State {
        QString password, repeat;
        bool busy = false;
        std::optional<QString> failure;
        QString passwordError, repeatError;
    };

    // No file text: an export; with one: an import of that text.
    BackupController(VaultRepository& vault, std::optional<QString> fileText, BackupSaver saver,
                     QObject* parent = nullptr);

    bool exporting() const { return !_fileText.has_value(); }
    const State& state() const { return _state; }
    void setPassword(const QString& text);
    void setRepeat(const QString& text);
    void dismissFailure();
    void submit();

  Q_SIGNALS:
    void changed();
    // Succeeded: close the sheet, then show `message` as a success snack.
    void done(const QString& message);

  private:
    void _finish(std::optional<QString> failure, std::optional<QString> message);

    VaultRepository& _vault;
    std::optional<QString> _fileText;
    BackupSaver _saver;
    State _state;
};

class ChangePasswordController : public QObject {
    Q_OBJECT
  public:
    struct State {
        QString current, fresh, repeat;
        bool busy = false;
        std::optional<QString> failure;
        QString currentError, freshError, repeatError;
    };

    explicit ChangePasswordController(VaultRepository& vault, QObject* parent = nullptr);

    const State& state() const { return _state; }
    void setCurrent(const QString& text);
    void setFresh(const QString& text);
    void setRepeat(const QString& text);
    void dismissFailure();
    void submit();

  Q_SIGNALS:
    void changed();
    void done();

  private:
    VaultRepository& _vault;
    State _state;
};

class DeleteAccountController : public QObject {
    Q_OBJECT
  public:
    struct State {
        QString password;
        bool confirmed = false;
        bool busy = false;
        std::optional<QString> failure;
    };

    explicit DeleteAccountController(VaultRepository& vault, QObject* parent = nullptr);

    const State& state() const { return _state; }
    bool canSubmit() const { return _state.confirmed && !_state.busy; }
    void setPassword(const QString& text);
    void setConfirmed(bool confirmed);
    void dismissFailure();
    void submit();

  Q_SIGNALS:
    void changed();
    void done();

  private:
    VaultRepository& _vault;
    State _state;
};

}  // namespace halvo
