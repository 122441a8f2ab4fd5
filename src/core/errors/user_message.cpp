#include "core/errors/user_message.h"

#include "core/api/api_client.h"
#include "core/crypto/crypto_failure.h"
#include "core/files/file_source.h"
#include "core/ssh/ssh_certificate_reader.h"
#include "core/ssh/ssh_failure.h"
#include "core/storage/local_store.h"
#include "core/vault/vault_state.h"
#include "models/json.h"

#include <nlohmann/json.hpp>

namespace halvo {

QString userMessageFor(const std::exception& error) {
    if (auto* f = dynamic_cast<const VaultError*>(&error)) return f->message();
    if (auto* f = dynamic_cast<const SshFailure*>(&error)) return f->message();
    if (auto* f = dynamic_cast<const FileOpFailure*>(&error)) return f->message();
    if (auto* f = dynamic_cast<const CryptoFailure*>(&error)) return f->message();
    if (auto* f = dynamic_cast<const ApiException*>(&error)) return f->message();
    if (auto* f = dynamic_cast<const StorageFailure*>(&error)) return f->message();
    if (dynamic_cast<const OfflineException*>(&error)) return kOfflineSentence;
    // Text the readers could not make sense of.
    if (dynamic_cast<const FormatError*>(&error) || dynamic_cast<const CertificateFormatError*>(&error) ||
        dynamic_cast<const nlohmann::json::parse_error*>(&error))
        return kUnreadableSentence;
    return kGenericSentence;
}

QString userMessageFor(const std::exception_ptr& error) {
    if (!error) return kGenericSentence;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return userMessageFor(e);
    } catch (...) {
        return kGenericSentence;
    }
}

}  // namespace halvo
