// Recording stand-in for launchctl: appends its arguments, joined by blanks, as one line to the file that
// KORVO_LAUNCHCTL_LOG names, so tests can see which launch-agent commands the product ran.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
    const char* log = std::getenv("KORVO_LAUNCHCTL_LOG");
    if (log == nullptr || *log == '\0') {
        return 0;
    }
    std::string line;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) {
            line += ' ';
        }
        line += argv[i];
    }
    line += '\n';

    // One append-mode write per line keeps concurrent callers' lines whole.
    const int fd = ::open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) {
        std::fprintf(stderr, "launchctl stand-in: cannot open %s: %s\n", log, std::strerror(errno));
        return 1;
    }
    const ssize_t written = ::write(fd, line.data(), line.size());
    const bool ok = written == static_cast<ssize_t>(line.size());
    if (!ok) {
        std::fprintf(stderr, "launchctl stand-in: cannot write %s: %s\n", log, std::strerror(errno));
    }
    return (::close(fd) == 0 && ok) ? 0 : 1;
}
