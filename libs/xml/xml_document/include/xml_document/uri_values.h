#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace korvo::plugin::xml {

// A set of Id values, each once, in the order first added: the characters of all of them in one buffer, and an
// open-addressing table of their places made once they are all added, so that a document's worth of values (hundreds
// of thousands) costs a few arrays rather than a node and a string each, and a table made once at its size.
class IdSet {
public:
    IdSet() = default;
    explicit IdSet(const std::vector<std::u16string>& values);

    // Adds a value, which may be there already; the values added since the last seal() are not yet looked up.
    void add(std::u16string_view value);
    // Keeps the first of the values added twice and makes the table of those kept.
    void seal();

    bool contains(std::u16string_view value) const;
    bool empty() const { return ends_.empty(); }
    // The values kept, counting those added since the last seal().
    std::size_t size() const { return ends_.size(); }
    // The `index`th value kept.
    std::u16string_view operator[](std::size_t index) const;

private:
    struct Slot {
        std::uint32_t hash = 0;  // the high half of the value's hash, compared before its characters
        std::uint32_t value = none;
    };
    static constexpr std::uint32_t none = UINT32_MAX;

    // The slot that holds the value, else the empty one where it would go.
    std::size_t find(std::u16string_view value, std::size_t hash) const;

    std::u16string chars_;
    std::vector<std::size_t> ends_;  // where each value ends in chars_
    std::vector<Slot> slots_;        // a power of two, at most two thirds of them used
};

// The values of the attributes named "URI" (without a prefix) in a document's start tags, as the scan before the
// parse reads them for a reader that asks: what a check of signatures may prepare for in its one reading. They
// decide nothing; a value written with a reference or a character outside ASCII is not among them.
struct UriValues {
    // Whether one of them is empty (a Reference to the whole document).
    bool empty = false;
    // Of each value "#id" of printable ASCII characters (no "&"), the id, each once.
    IdSet ids;
};

}  // namespace korvo::plugin::xml
