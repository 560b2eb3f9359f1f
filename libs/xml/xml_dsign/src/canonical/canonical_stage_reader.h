#pragma once

#include "canonical/exclusive_canonicalizer.h"
#include "canonical/inclusive11_apex.h"

#include <cstddef>
#include <optional>

class TXFMBase;

namespace korvo::plugin::xml::internal {

// Reads the bytes of a transform stage for the stages of our own (the hash and the SMEV transform). Where the stage
// is the library's canonicalisation in the exclusive form (of a Reference or of a SignedInfo), our own exclusive
// canonicaliser writes the same node set instead of the library's (see ExclusiveCanonicalizer); where it is Canonical
// XML 1.1, the first element's attributes are mended (see Inclusive11Reader). Other stages pass unchanged.
class CanonicalStageReader {
public:
    explicit CanonicalStageReader(TXFMBase& stage);

    // Up to `size` bytes; 0 at the end. Errors of the stage propagate.
    std::size_t read(char* buffer, std::size_t size);

private:
    TXFMBase& stage_;
    std::optional<ExclusiveCanonicalizer> exclusive_;
    std::optional<Inclusive11Reader> inclusive11_;
};

}  // namespace korvo::plugin::xml::internal
