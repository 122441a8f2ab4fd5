/*
 * Makes the Linux kernel send this process SIGTERM once its parent dies.
 */
#include "support/die_with_parent.h"

#include <csignal>

#include <sys/prctl.h>

namespace halvo::test {

void dieWithParent() {
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
}

}  // namespace halvo::test
