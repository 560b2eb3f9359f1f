#include <gtest/gtest.h>

#include <cstdlib>

// Sanitizer settings live in the binary so that every way of starting a test gets them.
extern "C" const char* __asan_default_options() {
    return "detect_leaks=0:abort_on_error=1";
}
extern "C" const char* __ubsan_default_options() {
    return "print_stacktrace=1:halt_on_error=1";
}
extern "C" const char* __tsan_default_options() {
    return "halt_on_error=1:second_deadlock_stack=1";
}

int main(int argc, char** argv) {
    // GUI tests never need a display.
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
