// The entry of every test program. A test program is never the studio itself: the demo start-up
// points its mock model server and compiler at the running program, and a test program started
// that way would run its whole suite again in every child, each starting children of its own.
#include <gtest/gtest.h>

#include <cstdio>
#include <string_view>

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--mock-loops" || arg == "--mock-tavix") {
            std::fprintf(stderr, "%s is a test program, not tavix-studio: it does not run %s\n", argv[0], argv[i]);
            return 2;
        }
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
