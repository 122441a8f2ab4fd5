#pragma once
// The sync-server address editor under the sign-in and first registration forms.
#include "core/vault/vault_repository.h"

#include <QObject>
#include <QString>

#include <optional>

namespace halvo {

class ServerFieldController : public QObject {
    Q_OBJECT
  public:
    struct State {
        QString text;
        bool editing = false;
        bool busy = false;
        std::optional<QString> error;
        std::optional<QString> notice;
    };

    explicit ServerFieldController(VaultRepository& vault, QObject* parent = nullptr);

    const State& state() const { return _state; }
    // Opens the editor filled with the current address; an old error or notice stays.
    void open();
    void cancel();
    // Back to the collapsed button with no error or notice, as a field made anew.
    void collapse();
    void setText(const QString& text);
    void save();

  Q_SIGNALS:
    void changed();

  private:
    void _emit() { Q_EMIT changed(); }

    VaultRepository& _vault;
    State _state;
};

}  // namespace halvo
