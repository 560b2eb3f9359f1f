/*
 * Keeps distinct strings end to end in one buffer and finds them through a hash table with linear
 * probing. ends_ marks where each value stops, and a slot holds a value's hash and its index,
 * which follows the order of first insertion. insert grows the table before it probes, so an empty
 * slot remains, and find needs one to stop at for an absent value. Views from operator[] point
 * into the buffer, which a later insert may move.
 */
#include "xml_document/id_set.h"

#include <functional>

namespace korvo::plugin::xml {

IdSet::IdSet(const std::vector<std::u16string>& values) {
    for (const std::u16string& value : values) {
        insert(value);
    }
}

bool IdSet::insert(std::u16string_view value) {
    // Keeps the table at most half full: with 8 slots a fifth value gives 2 * 5 > 8, so it grows
    // to 16 first.
    if (2 * (ends_.size() + 1) > slots_.size()) {
        grow();
    }
    const std::size_t hash = std::hash<std::u16string_view>()(value);
    Slot& slot = slots_[find(value, hash)];
    if (slot.value != none) {
        return false;
    }
    slot = {hash, ends_.size()};
    chars_.append(value);
    ends_.push_back(chars_.size());
    return true;
}

bool IdSet::contains(std::u16string_view value) const {
    return !slots_.empty() && slots_[find(value, std::hash<std::u16string_view>()(value))].value != none;
}

std::u16string_view IdSet::operator[](std::size_t index) const {
    const std::size_t begin = index == 0 ? 0 : ends_[index - 1];
    return std::u16string_view(chars_).substr(begin, ends_[index] - begin);
}

std::size_t IdSet::find(std::u16string_view value, std::size_t hash) const {
    // Masking works as a modulo because the slot count is a power of two, 8 doubled.
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
        const Slot& slot = slots_[at];
        if (slot.value == none || (slot.hash == hash && (*this)[slot.value] == value)) {
            return at;
        }
    }
}

// Twice the slots, each value placed again by its kept hash.
void IdSet::grow() {
    std::vector<Slot> old(slots_.empty() ? 8 : 2 * slots_.size());
    old.swap(slots_);
    const std::size_t mask = slots_.size() - 1;
    for (const Slot& slot : old) {
        if (slot.value == none) {
            continue;
        }
        std::size_t at = slot.hash & mask;
        while (slots_[at].value != none) {
            at = (at + 1) & mask;
        }
        slots_[at] = slot;
    }
}

}  // namespace korvo::plugin::xml
