// Must not compile: the core sits below the terminal engine.
#include "core/errors/failure.h"
#include "terminal/terminal_model.h"
