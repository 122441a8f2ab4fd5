#pragma once
// One step of a circle of folders that the folder check must name: a -> b -> c -> a.
#include "b/two.h"
