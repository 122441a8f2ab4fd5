// Includes the circle without being on it.
#include "a/one.h"
