// Pseudo-terminals have no modem-control lines, so TIOCMGET and friends fail on them;
// the serial library needs them to open a port. This program's own ioctl answers
// those requests for pseudo-terminals from a per-descriptor register and passes
// everything else through.
#include <dlfcn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <cstdarg>
#include <map>
#include <mutex>

namespace {

using IoctlFn = int (*)(int, unsigned long, ...);

IoctlFn realIoctl() {
    static IoctlFn fn = reinterpret_cast<IoctlFn>(::dlsym(RTLD_NEXT, "ioctl"));
    return fn;
}

bool isPseudoTerminal(int fd) {
    struct stat st {};
    // Unix98 pseudo-terminal slaves have majors 136 to 143.
    return ::fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && major(st.st_rdev) >= 136 &&
           major(st.st_rdev) <= 143;
}

std::mutex g_mutex;
std::map<int, int> g_lines;

}  // namespace

extern "C" int ioctl(int fd, unsigned long request, ...) noexcept {
    va_list args;
    va_start(args, request);
    void* arg = va_arg(args, void*);
    va_end(args);
    const bool modem =
        request == TIOCMGET || request == TIOCMSET || request == TIOCMBIS || request == TIOCMBIC;
    if (!modem || !isPseudoTerminal(fd)) return realIoctl()(fd, request, arg);
    const std::lock_guard lock(g_mutex);
    int& lines = g_lines[fd];
    int* value = static_cast<int*>(arg);
    switch (request) {
        case TIOCMGET:
            *value = lines | TIOCM_CTS | TIOCM_DSR | TIOCM_CAR;
            break;
        case TIOCMSET:
            lines = *value;
            break;
        case TIOCMBIS:
            lines |= *value;
            break;
        case TIOCMBIC:
            lines &= ~*value;
            break;
    }
    return 0;
}
