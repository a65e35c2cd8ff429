// Writes run-log records as another process of the program would: base, project, boot id,
// then one user action per component key. It starts writing once the file "go" exists in the
// base folder, so that two writers can be let loose together.
#include "studio/core/runlog/runlog.hpp"

#include <chrono>
#include <filesystem>
#include <thread>

int main(int argc, char** argv) {
    using namespace tavix::studio;
    if (argc < 4) return 2;
    const std::filesystem::path base = argv[1];
    runlog::set_log_base(base);
    runlog::set_boot_id(argv[3]);
    while (!std::filesystem::exists(base / "go")) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    for (int i = 4; i < argc; ++i)
        runlog::record_user_action(argv[2], std::string(argv[i]), std::nullopt, runlog::UserAction::Start);
    runlog::record_shutdown();
    return 0;
}
