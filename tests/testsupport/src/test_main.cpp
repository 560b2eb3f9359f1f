#include <gtest/gtest.h>

#include <cstdlib>

// Sanitizer settings live in the binary so that every way of starting a test gets them; they must stay
// visible for the sanitizer runtime to find them.
#define KORVO_SANITIZER_OPTIONS extern "C" __attribute__((visibility("default"), used)) const char*

// The initialisation-order check reports a namespace-scope object whose initialiser reads another source's objects,
// whichever order they happen to start in (a build with other unity batches may start them the other way round).
// Sources that share a batch start in batch order, so a read between two of them shows once the batches change.
KORVO_SANITIZER_OPTIONS __asan_default_options() {
    return "detect_leaks=0:abort_on_error=1:check_initialization_order=1:strict_init_order=1";
}
KORVO_SANITIZER_OPTIONS __ubsan_default_options() {
    return "print_stacktrace=1:halt_on_error=1";
}
KORVO_SANITIZER_OPTIONS __tsan_default_options() {
    return "halt_on_error=1:second_deadlock_stack=1";
}

int main(int argc, char** argv) {
    // GUI tests never need a display.
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
