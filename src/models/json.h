#pragma once
// JSON type used for every document and payload: member order is kept as written.
#include "models/json_fwd.h"

#include <nlohmann/json.hpp>
