/* The embedding interface is plain C: a runner written in C includes it as it is. */
#include "engine/halvo_engine.h"

typedef char project_is_a_c_struct[sizeof(HalvoEngineProject) > 0 ? 1 : -1];
