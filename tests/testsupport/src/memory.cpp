/*
 * Reads memory figures of a process from Linux's /proc, where pid 0 stands for the calling
 * process; a figure that is not found comes back as -1.
 */
#include "testsupport/memory.h"

#include <fstream>
#include <sstream>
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
        // The colon keeps a key from matching a longer one that starts the same way. stol skips
        // the blanks before the number and stops at the unit.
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
    // Writing 5 to clear_refs sets VmHWM back to the current resident size.
    resetPeak << "5" << std::flush;
    return static_cast<bool>(resetPeak);
}

long long minorFaults(long pid) {
    std::ifstream stat(procFile(pid, "stat"));
    std::string line;
    if (!std::getline(stat, line)) {
        return -1;
    }
    // The name in brackets may hold spaces; minflt is the eighth field after it.
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos) {
        return -1;
    }
    std::istringstream fields(line.substr(close + 1));
    std::string field;
    // Skips the seven fields from state to flags, so that the next read lands on minflt.
    for (int i = 0; i < 7 && fields >> field; ++i) {
    }
    long long faults = -1;
    fields >> faults;
    return fields ? faults : -1;
}

}  // namespace korvo::plugin::testsupport
