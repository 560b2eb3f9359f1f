#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace korvo::plugin::xml {

// A set of Id values, each once, in the order first added: the characters of all of them in one buffer and an
// open-addressing table of their places, so that a document's worth of values (hundreds of thousands) costs a few
// growing arrays rather than a node and a string each.
class IdSet {
public:
    IdSet() = default;
    explicit IdSet(const std::vector<std::u16string>& values);

    // Adds the value unless it is there; whether it was added.
    bool insert(std::u16string_view value);
    bool contains(std::u16string_view value) const;

    bool empty() const { return ends_.empty(); }
    std::size_t size() const { return ends_.size(); }
    // The `index`th value added.
    std::u16string_view operator[](std::size_t index) const;

private:
    struct Slot {
        std::size_t hash = 0;
        std::size_t value = none;  // an index into ends_
    };
    static constexpr std::size_t none = static_cast<std::size_t>(-1);

    // The slot that holds the value, else the empty one where it would go.
    std::size_t find(std::u16string_view value, std::size_t hash) const;
    void grow();

    std::u16string chars_;
    std::vector<std::size_t> ends_;  // where each value ends in chars_
    std::vector<Slot> slots_;        // a power of two, at most half of them used
};

}  // namespace korvo::plugin::xml
