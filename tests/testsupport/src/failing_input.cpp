/*
 * A stream buffer that hands out its text block by block and then throws where others report the
 * end of input.
 */
#include "testsupport/failing_input.h"

#include <algorithm>
#include <stdexcept>

namespace korvo::plugin::testsupport {

FailingInput::FailingInput(std::string text, std::size_t block) : text_(std::move(text)), block_(block) {
    serve();
}

FailingInput::int_type FailingInput::underflow() {
    if (!serve()) {
        throw std::runtime_error("device read failed");
    }
    return traits_type::to_int_type(*gptr());
}

bool FailingInput::serve() {
    if (served_ == text_.size()) {
        return false;
    }
    // Ten characters in blocks of 4 are served as 4, 4 and 2; the next read throws.
    const std::size_t count = std::min(block_, text_.size() - served_);
    char* const first = &text_[served_];
    setg(first, first, first + count);
    served_ += count;
    return true;
}

}  // namespace korvo::plugin::testsupport
