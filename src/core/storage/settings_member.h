#pragma once
// One member of settings.json, for a holder that keeps just that member: the data folder
// is made ready on first use, and a write leaves the other members as they are.
#include "core/storage/local_store.h"
#include "models/json_fwd.h"

#include <QString>

#include <QCoro/QCoroTask>

#include <optional>
#include <string>

namespace halvo {

class SettingsMember {
  public:
    // `dataFolder` empty: the platform's data folder.
    explicit SettingsMember(std::string key, QString dataFolder = {});

    // The stored value; nothing when the member is missing or null.
    QCoro::Task<std::optional<Json>> read();
    // The same, read on the calling thread.
    std::optional<Json> readNow() const;
    // Sets the member inside the store's write chain.
    QCoro::Task<void> write(Json value);

  private:
    QCoro::Task<void> _prepare();

    std::string _key;
    LocalStore _store;
    bool _prepared = false;
};

}  // namespace halvo
