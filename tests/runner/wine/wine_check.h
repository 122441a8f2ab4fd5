#pragma once
// The checks' one reporting function and the groups of checks.
#include <string>

void check(bool ok, const std::string& name, const std::string& detail = {});
void coreChecks();
// Needs a console of its own: wine gives a pseudo-console's child the parent's redirected
// standard handles, so these run apart, on a terminal.
void consoleChecks();
