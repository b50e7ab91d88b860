#pragma once
// Process descriptors through the system calls themselves: glibc's wrappers arrived with 2.36, and
// that release's <sys/pidfd.h> declares them without C linkage, so a C++ program built against its
// headers fails to link. Both answer -1 with errno set, as the wrappers do.

#include <csignal>

#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

namespace brindle::platform::posix {

inline int pidfd_open(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

inline int pidfd_send_signal(int pidfd, int sig) {
    return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0));
}

} // namespace brindle::platform::posix
