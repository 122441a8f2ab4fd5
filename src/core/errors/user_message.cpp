/*
 * Maps a caught failure to the one sentence a form shows. The exception_ptr overload rethrows to
 * reach the exception, and the reference overload then sorts it by dynamic type.
 */
#include "core/errors/user_message.h"

#include "core/errors/failure.h"
#include "models/json.h"

#include <nlohmann/json.hpp>

namespace halvo {

QString userMessageFor(const std::exception& error) {
    // A SentenceFailure words itself through the virtual userSentence, so a subclass can change
    // its sentence.
    if (auto* f = dynamic_cast<const SentenceFailure*>(&error)) return f->userSentence();
    // Text the readers could not make sense of.
    if (dynamic_cast<const FormatError*>(&error) || dynamic_cast<const nlohmann::json::parse_error*>(&error))
        return kUnreadableSentence;
    return kGenericSentence;
}

QString userMessageFor(const std::exception_ptr& error) {
    // rethrow_exception must not get a null pointer, so an absent error is answered before it.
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
