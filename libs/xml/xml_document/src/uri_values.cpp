/*
 * Collects strings first and makes them searchable in one step. add only appends to a shared
 * buffer; seal then builds the hash table and drops duplicates in place, keeping the first of
 * each. Until the first seal contains finds nothing, and values added later need another seal.
 * Indexes count the kept values in the order they were added.
 */
#include "xml_document/uri_values.h"

#include <algorithm>
#include <functional>
#include <stdexcept>

namespace korvo::plugin::xml {

IdSet::IdSet(const std::vector<std::u16string>& values) {
    for (const std::u16string& value : values) {
        add(value);
    }
    seal();
}

void IdSet::add(std::u16string_view value) {
    chars_.append(value);
    ends_.push_back(chars_.size());
}

// Each value's characters move down over those of the values dropped before it.
void IdSet::seal() {
    // Keeps every index below the mark of an empty slot.
    if (ends_.size() >= none) {
        throw std::length_error("more Id values than a table holds");
    }
    std::size_t size = 8;
    // Leaves at least a third of the slots empty, so find always ends: 5 values fit in 8 slots,
    // while 6 give 16 < 18 and take 16.
    while (2 * size < 3 * ends_.size()) {
        size *= 2;
    }
    slots_.assign(size, Slot());
    std::size_t kept = 0;
    std::size_t begin = 0;
    for (std::size_t i = 0; i < ends_.size(); ++i) {
        // Read before ends_[kept] is written, which may be this same entry.
        const std::size_t end = ends_[i];
        const std::u16string_view value(chars_.data() + begin, end - begin);
        const std::size_t hash = std::hash<std::u16string_view>()(value);
        Slot& slot = slots_[find(value, hash)];
        if (slot.value == none) {
            const std::size_t at = kept == 0 ? 0 : ends_[kept - 1];
            std::copy(value.begin(), value.end(), chars_.begin() + static_cast<std::ptrdiff_t>(at));
            ends_[kept] = at + value.size();
            slot = {static_cast<std::uint32_t>(std::uint64_t{hash} >> 32), static_cast<std::uint32_t>(kept++)};
        }
        begin = end;
    }
    ends_.resize(kept);
    chars_.resize(kept == 0 ? 0 : ends_.back());
}

bool IdSet::contains(std::u16string_view value) const {
    return !slots_.empty() && slots_[find(value, std::hash<std::u16string_view>()(value))].value != none;
}

std::u16string_view IdSet::operator[](std::size_t index) const {
    const std::size_t begin = index == 0 ? 0 : ends_[index - 1];
    return std::u16string_view(chars_).substr(begin, ends_[index] - begin);
}

std::size_t IdSet::find(std::u16string_view value, std::size_t hash) const {
    const std::size_t mask = slots_.size() - 1;
    // The low bits already choose the slot, so the slot keeps the high half to tell apart values
    // that meet there.
    const auto high = static_cast<std::uint32_t>(std::uint64_t{hash} >> 32);
    for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
        const Slot& slot = slots_[at];
        if (slot.value == none || (slot.hash == high && (*this)[slot.value] == value)) {
            return at;
        }
    }
}

}  // namespace korvo::plugin::xml
