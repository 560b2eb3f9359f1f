#include "testsupport/memory.h"

#include <fstream>
#include <string>

namespace korvo::plugin::testsupport {
namespace {

std::string procFile(long pid, const char* name) {
    return "/proc/" + (pid == 0 ? std::string("self") : std::to_string(pid)) + "/" + name;
}

long statusKilobytes(long pid, const std::string& key) {
    std::ifstream status(procFile(pid, "status"));
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(key + ":", 0) == 0) {
            return std::stol(line.substr(key.size() + 1));
        }
    }
    return -1;
}

}  // namespace

long residentKib(long pid) {
    return statusKilobytes(pid, "VmRSS");
}

long peakResidentKib(long pid) {
    return statusKilobytes(pid, "VmHWM");
}

bool resetPeakResident(long pid) {
    std::ofstream resetPeak(procFile(pid, "clear_refs"));
    if (!resetPeak || peakResidentKib(pid) < 0) {
        return false;
    }
    resetPeak << "5" << std::flush;
    return static_cast<bool>(resetPeak);
}

}  // namespace korvo::plugin::testsupport
