/*
 * Swaps descriptor 2 for a pseudo-terminal's slave side while a callback runs, as a thread drains
 * the master side into a string. The swap is process-wide, so other threads' standard error output
 * is captured too.
 */
#include "support/terminal.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <stdexcept>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace ondrix::test {

std::string onTerminal(const std::function<void()>& fn) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        throw std::runtime_error("no pseudo-terminal");
    }
    const int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    termios raw{};
    if (slave < 0 || tcgetattr(slave, &raw) != 0) {
        throw std::runtime_error("no pseudo-terminal");
    }
    cfmakeraw(&raw);
    tcsetattr(slave, TCSANOW, &raw);
    // Read while fn writes, so that a full terminal buffer never blocks it; the read ends when the slave closes.
    std::string out;
    std::thread reader([master, &out] {
        char buffer[4096];
        for (;;) {
            const ssize_t n = read(master, buffer, sizeof buffer);
            if (n > 0) {
                out.append(buffer, static_cast<std::size_t>(n));
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else {
                // Once the last slave descriptor closes, read gives 0 or an error such as EIO on
                // Linux; both end the loop.
                return;
            }
        }
    });
    // Text buffered earlier must go to the old standard error, not into the capture.
    std::fflush(stderr);
    const int saved = dup(STDERR_FILENO);
    dup2(slave, STDERR_FILENO);
    // Descriptor 2 now holds the slave open, so restoring it below lets the reader finish.
    close(slave);
    try {
        fn();
    } catch (...) {
        std::fflush(stderr);
        dup2(saved, STDERR_FILENO);
        close(saved);
        reader.join();
        close(master);
        throw;
    }
    std::fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);
    // The join must come before out is returned and master closed, since the thread uses both.
    reader.join();
    close(master);
    return out;
}

} // namespace ondrix::test
