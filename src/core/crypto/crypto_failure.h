#pragma once
// Sealed data or key material that cannot be opened or used.
#include "core/errors/failure.h"

namespace halvo {

class CryptoFailure : public SentenceFailure {
  public:
    using SentenceFailure::SentenceFailure;
};

}  // namespace halvo
