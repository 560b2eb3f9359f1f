/*
 * Collects the domain, user, host and process names that identify the caller. The default
 * constructor asks the system for each and passes them to the other constructor, which qualifies
 * user and host with the domain. A failed lookup yields an empty string, so construction goes on
 * without that name.
 */
#include "shared/user_agent.h"

#include <pwd.h>
#include <unistd.h>

#include <exception>
#include <locale>
#include <vector>

#include "shared/path_registry.h"

namespace korvo::plugin {

namespace {

// Host names reach 255 bytes on macOS; the buffer keeps one byte for the terminating zero.
constexpr std::size_t nameBufferSize = 256;

std::string domainName() {
    char buffer[nameBufferSize] = {};
    // Passing one byte less than the buffer leaves the last zero in place, so even a cut name is
    // terminated.
    if (::getdomainname(buffer, sizeof buffer - 1) != 0) {
        return {};
    }
    return buffer;
}

std::string hostName() {
    char buffer[nameBufferSize] = {};
    if (::gethostname(buffer, sizeof buffer - 1) != 0) {
        return {};
    }
    return buffer;
}

// Without a controlling terminal (a daemon, CI) there is no login name; the user database still names the user.
std::string loginName() {
    char buffer[nameBufferSize] = {};
    if (::getlogin_r(buffer, sizeof buffer - 1) == 0) {
        return buffer;
    }
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when it has no fixed limit, hence the fallback size. The entry's strings
    // live in this buffer, so the name must be copied out before it goes.
    std::vector<char> record(size > 0 ? static_cast<std::size_t>(size) : 16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    // A user missing from the database is a return of 0 with a null result, so both are checked.
    if (::getpwuid_r(::getuid(), &entry, record.data(), record.size(), &found) == 0 && found != nullptr &&
        found->pw_name != nullptr) {
        return found->pw_name;
    }
    return {};
}

std::string processName() {
    try {
        return PathRegistry::executableFile().filename().string();
    } catch (const std::exception&) {
        return {};
    }
}

}  // namespace

UserAgent::UserAgent() : UserAgent(domainName(), loginName(), hostName(), processName()) {}

UserAgent::UserAgent(const std::string& domainName, const std::string& loginName, const std::string& hostName,
                     const std::string& processName)
    : domain(domainName), user(loginName), pc(hostName), process(processName) {
    // Linux reports "(none)" when no domain is set; user and host then stay unqualified.
    if (domain.empty() || domain == "(none)") {
        return;
    }
    // Domain "CORP", login "ann" and host "pc1" give user "CORP\ann" and pc "pc1.corp"; only the
    // host's suffix is lowered.
    user = domain + "\\" + loginName;
    const std::locale locale;
    pc += '.';
    for (const char c : domain) {
        pc += std::tolower(c, locale);
    }
}

}  // namespace korvo::plugin
