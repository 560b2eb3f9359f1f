#pragma once

#include <cstddef>
#include <cstdint>

namespace korvo::plugin::xml::internal {

// The octets one check of a document may canonicalise and digest, all its signatures together: 32 for each byte of
// the document and 1 MiB. Each signature keeps within its own limits (30 References), but signatures are not
// limited: 300 of them, 30 References each with a prefix list of its own over a 1 MB element, took 100 s. The library
// runs a check on its caller's thread and gives the stages of a chain nothing to find the check by, so the check
// opens a scope, and every octet a stage of ours reads from the stage before it (CanonicalStageReader: what each
// digest and the SMEV transform read, on both roads) is charged to the innermost scope on the thread, each chain's
// once: a SMEV form made of a canonical form is not counted again. Past the bound the check ends with
// ApplicationException 20022. Outside any scope (signing) nothing is counted.
class CheckWork {
public:
    explicit CheckWork(std::uint64_t documentOctets);
    ~CheckWork();

    CheckWork(const CheckWork&) = delete;
    CheckWork& operator=(const CheckWork&) = delete;

    // Counts the octets against the innermost scope on this thread.
    static void charge(std::size_t octets);

    static constexpr std::uint64_t perDocumentOctet = 32;
    static constexpr std::uint64_t beside = std::uint64_t(1) << 20;

private:
    std::uint64_t documentOctets_;
    std::uint64_t spent_ = 0;
    CheckWork* outer_;
};

}  // namespace korvo::plugin::xml::internal
