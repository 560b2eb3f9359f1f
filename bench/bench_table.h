#pragma once

// What every benchmark reports for the one table that bench/run.sh prints.
#include <cmath>
#include <cstdio>
#include <string>

namespace korvo::bench {

// One row: what was measured, against what, our time over theirs (NaN: no comparison), the aim (0: none) and a note on
// memory. run.sh collects the lines that begin with "table<TAB>".
inline void tableRow(const std::string& subject, const std::string& against, double ratio, double aim,
                     const std::string& memory = std::string()) {
    char aimText[32] = "-";
    if (aim > 0) {
        std::snprintf(aimText, sizeof aimText, "%.2f", aim);
    }
    char ratioShort[32] = "-";
    if (!std::isnan(ratio)) {
        std::snprintf(ratioShort, sizeof ratioShort, "%.2f", ratio);
    }
    std::printf("table\t%s\t%s\t%s\t%s\t%s\n", subject.c_str(), against.empty() ? "-" : against.c_str(), ratioShort,
                aimText, memory.empty() ? "-" : memory.c_str());
    std::fflush(stdout);
}

}  // namespace korvo::bench
