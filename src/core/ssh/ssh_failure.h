#pragma once
// Failures of the SSH side: a finished sentence and, usually, the library's own text as detail.
#include "core/errors/failure.h"

namespace halvo {

class SshFailure : public SentenceFailure {
  public:
    using SentenceFailure::SentenceFailure;
};

}  // namespace halvo
