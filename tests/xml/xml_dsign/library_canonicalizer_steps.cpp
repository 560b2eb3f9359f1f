#include "library_canonicalizer_steps.h"

#include <xsec/canon/XSECC14n20010315.hpp>

#include <dlfcn.h>

#include <atomic>

namespace {

std::atomic<long> steps{0};

// The library's own step, found past this program's definition of it.
XMLSize_t libraryStep(XSECC14n20010315* canonicalizer) {
    using Step = XMLSize_t (*)(XSECC14n20010315*);
    static const auto step = reinterpret_cast<Step>(dlsym(RTLD_NEXT, "_ZN16XSECC14n2001031515processNextNodeEv"));
    return step(canonicalizer);
}

}  // namespace

// Takes the place of the library's step for every canonicaliser of the library in this process: its virtual table
// names the step by its exported symbol, which this program's definition comes before. Counts, then does the step.
__attribute__((visibility("default"))) XMLSize_t XSECC14n20010315::processNextNode() {
    ++steps;
    return libraryStep(this);
}

namespace korvo::plugin::xml_test {

long libraryCanonicalizerSteps() {
    return steps.load();
}

}  // namespace korvo::plugin::xml_test
