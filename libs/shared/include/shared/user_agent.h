#pragma once

#include <string>

#include "shared/json/binding.h"

namespace korvo::plugin {

// The computer, the signed-in user and the running program, as replies, logs and certificate requests name them.
// Its JSON form (json_dto::to_json) is {"user":...,"pc":...,"process":...}; the domain is not written.
struct UserAgent {
    // Reads the domain, login and host names and the executable's name from the system; a query that fails leaves
    // its part empty (a failed login query falls back to the user database's name of the real user).
    UserAgent();
    // Composes the record from the raw names the system gave.
    UserAgent(const std::string& domainName, const std::string& loginName, const std::string& hostName,
              const std::string& processName);

    std::string domain;
    std::string user;
    std::string pc;
    std::string process;
};

template <class Io>
void json_io(Io& io, UserAgent& agent) {
    io& json_dto::mandatory("user", agent.user) & json_dto::mandatory("pc", agent.pc) &
        json_dto::mandatory("process", agent.process);
}

}  // namespace korvo::plugin
