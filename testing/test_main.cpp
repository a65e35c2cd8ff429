// The entry of every test program. A test program is never the studio itself: the demo start-up
// points its mock model server and compiler at the running program, and a test program started
// that way would run its whole suite again in every child, each starting children of its own.
#include <gtest/gtest.h>

#include <cstdio>
#include <string_view>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--mock-loops" || arg == "--mock-tavix") {
            std::fprintf(stderr, "%s is a test program, not tavix-studio: it does not run %s\n", argv[0], argv[i]);
            return 2;
        }
    }
    ::testing::InitGoogleTest(&argc, argv);
    const int code = RUN_ALL_TESTS();
    // The leak check runs here, from main, rather than from the C library's exit handlers: there
    // it has been seen to wait forever on the sanitizer's thread registry while the studio's
    // runtime threads were still running. It runs once, so exit does not repeat it.
#if defined(__SANITIZE_ADDRESS__)
    __lsan_do_leak_check();
#endif
    return code;
}
