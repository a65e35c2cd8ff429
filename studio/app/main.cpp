#include "studio/app/studio_main.hpp"

#include <string_view>
#include <vector>

int main(int argc, char** argv) {
    std::vector<std::string_view> args(argv, argv + argc);
    return tavix::studio::studio_main(args);
}
