#pragma once

#include "xpath_refusal.h"

#include <cstddef>
#include <string>

namespace korvo::plugin::xml::xpath {

// What making a value, a set or a string costs beside the work it holds, in units: an expression evaluated, a step
// taken, a string made, a string looked up in a set.
inline constexpr std::size_t allocationUnits = 8;
// What an entry kept until the evaluation ends costs, in units: about a unit a byte.
inline constexpr std::size_t keptUnits = 4;

// The work one evaluation may do, in units: a node visited, a character read, compared, converted or written, a
// node put in document order. Spent, the request is refused with 31009.
class Budget {
public:
    explicit Budget(std::size_t limit) : limit_(limit) {}

    void charge(std::size_t units) {
        spent_ += units;
        if (spent_ > limit_) {
            refuse("XPath needs more than " + std::to_string(limit_) + " units of work on this document");
        }
    }
    std::size_t spent() const { return spent_; }

private:
    std::size_t limit_;
    std::size_t spent_ = 0;
};

}  // namespace korvo::plugin::xml::xpath
