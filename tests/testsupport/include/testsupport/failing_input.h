#pragma once

#include <cstddef>
#include <streambuf>
#include <string>

namespace korvo::plugin::testsupport {

// An input that hands out `text`, at most `block` characters a read, and then fails the next read with
// std::runtime_error("device read failed"), as a broken file, device or socket would. A read error is never the end
// of the data: what was read so far must not be signed, hashed, verified or decoded as if it were whole.
class FailingInput : public std::streambuf {
public:
    explicit FailingInput(std::string text, std::size_t block = 1000);

protected:
    int_type underflow() override;

private:
    bool serve();

    std::string text_;
    std::size_t block_;
    std::size_t served_ = 0;
};

}  // namespace korvo::plugin::testsupport
