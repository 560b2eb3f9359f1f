#include "testsupport/memory.h"

#include <fstream>
#include <string>

namespace korvo::plugin::testsupport {
namespace {

long statusKilobytes(const std::string& key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(key + ":", 0) == 0) {
            return std::stol(line.substr(key.size() + 1));
        }
    }
    return -1;
}

}  // namespace

long residentKib() {
    return statusKilobytes("VmRSS");
}

long peakResidentKib() {
    return statusKilobytes("VmHWM");
}

bool resetPeakResident() {
    std::ofstream resetPeak("/proc/self/clear_refs");
    if (!resetPeak || peakResidentKib() < 0) {
        return false;
    }
    resetPeak << "5" << std::flush;
    return static_cast<bool>(resetPeak);
}

}  // namespace korvo::plugin::testsupport
