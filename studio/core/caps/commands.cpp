#include "studio/core/caps/commands.hpp"

#include "common/json/codec.hpp"
#include "studio/core/caps/caps.hpp"

namespace tavix::studio::caps {
namespace {

struct SetArgs {
    std::optional<std::uint32_t> cpu_cores;
    std::optional<std::uint64_t> mem_mb;
    std::optional<std::uint64_t> swap_mb;
    bool pressure_guard = true;
};

} // namespace
} // namespace tavix::studio::caps

namespace tavix::json {
template <> struct Record<studio::caps::SetArgs> {
    using T = studio::caps::SetArgs;
    static constexpr std::string_view name = "ResourceCapsArgs";
    static constexpr auto fields =
        std::make_tuple(field<&T::cpu_cores>("cpuCores", Absent::Default), field<&T::mem_mb>("memMb", Absent::Default),
                        field<&T::swap_mb>("swapMb", Absent::Default), field<&T::pressure_guard>("pressureGuard"));
};
} // namespace tavix::json

namespace tavix::studio::caps::commands {

ResourceCapsStatus resource_caps_status(const DataDir& data_dir) {
    std::optional<std::filesystem::path> dir;
    if (data_dir) dir = *data_dir;
    return settings::status_record(settings::load(dir));
}

Result<ResourceCapsStatus> resource_caps_set(const DataDir& data_dir, const json::Json& args) {
    auto read = json::from_json<SetArgs>(args);
    if (!read) return fail(read.error().to_string());
    CapSettings wanted{read->cpu_cores, read->mem_mb, read->swap_mb, read->pressure_guard};
    CapSettings fitted = settings::clamp(wanted);
    if (!data_dir) return fail(data_dir.error());
    TAVIX_TRY_VOID(settings::store(*data_dir, fitted));
    TAVIX_TRY_VOID(caps::set(fitted));
    return settings::status_record(fitted);
}

} // namespace tavix::studio::caps::commands
