/*
 * Keeps a per-thread chain of open scopes, linked through outer_, so that charge finds its budget
 * without being handed one.
 */
#include "canonical/check_work.h"

#include "process/exception.h"

#include <boost/throw_exception.hpp>

#include <string>

namespace korvo::plugin::xml::internal {
namespace {

thread_local CheckWork* innermost = nullptr;

}  // namespace

CheckWork::CheckWork(std::uint64_t documentOctets) : documentOctets_(documentOctets), outer_(innermost) {
    innermost = this;
}

CheckWork::~CheckWork() {
    // Scopes must close in reverse order, on the thread that opened them; what this one spent is
    // not added to the outer one.
    innermost = outer_;
}

void CheckWork::charge(std::size_t octets) {
    CheckWork* work = innermost;
    if (work == nullptr) {
        return;
    }
    work->spent_ += octets;
    // For a document of 1,000 octets the limit is 32 * 1,000 + 1,048,576 = 1,080,576: reaching it
    // passes, one octet more throws, and the excess stays counted, so later charges to this scope
    // throw too.
    const std::uint64_t limit = perDocumentOctet * work->documentOctets_ + beside;
    if (work->spent_ <= limit) {
        return;
    }
    const std::string text = "the signatures need more than " + std::to_string(limit) +
                             " octets canonicalised and digested for a document of " +
                             std::to_string(work->documentOctets_);
    const exception::ApplicationException e(exception::ApplicationErrors::invalidDataFormat);
    exception::setValue(e, text);
    boost::throw_exception(e << exception::Message_(text),
                           boost::source_location(__FILE__, __LINE__, "verifyXmlSignatures"));
}

}  // namespace korvo::plugin::xml::internal
