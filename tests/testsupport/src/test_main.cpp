#include <gtest/gtest.h>

#include <cstdlib>

// Sanitizer settings live in the binary so that every way of starting a test gets them; they must stay
// visible for the sanitizer runtime to find them.
#define KORVO_SANITIZER_OPTIONS extern "C" __attribute__((visibility("default"), used)) const char*

KORVO_SANITIZER_OPTIONS __asan_default_options() {
    return "detect_leaks=0:abort_on_error=1";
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
