#include "testsupport/memory.h"

#include <fstream>
#include <string>

namespace korvo::plugin::testsupport {
namespace {

std::string procFile(const std::string& process, const char* name) {
    return "/proc/" + process + "/" + name;
}

long statusKilobytes(const std::string& key, const std::string& process = "self") {
    std::ifstream status(procFile(process, "status"));
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(key + ":", 0) == 0) {
            return std::stol(line.substr(key.size() + 1));
        }
    }
    return -1;
}

bool resetPeak(const std::string& process) {
    std::ofstream resetPeak(procFile(process, "clear_refs"));
    if (!resetPeak || statusKilobytes("VmHWM", process) < 0) {
        return false;
    }
    resetPeak << "5" << std::flush;
    return static_cast<bool>(resetPeak);
}

}  // namespace

long residentKib() {
    return statusKilobytes("VmRSS");
}

long peakResidentKib() {
    return statusKilobytes("VmHWM");
}

bool resetPeakResident() {
    return resetPeak("self");
}

long residentKib(int pid) {
    return statusKilobytes("VmRSS", std::to_string(pid));
}

long peakResidentKib(int pid) {
    return statusKilobytes("VmHWM", std::to_string(pid));
}

bool resetPeakResident(int pid) {
    return resetPeak(std::to_string(pid));
}

}  // namespace korvo::plugin::testsupport
