/*
 * Reads and changes the resource caps for the settings page. A change is fitted to the machine,
 * stored, applied and then answered with the fitted values, which may differ from those asked for.
 */
#include "studio/core/caps/commands.hpp"

#include "studio/core/caps/caps.hpp"
#include "studio/core/commands/catalog/args.hpp"

namespace tavix::studio::caps::commands {

ResourceCapsStatus resource_caps_status(const DataDir& data_dir) {
    std::optional<std::filesystem::path> dir;
    if (data_dir) dir = *data_dir;
    return settings::status_record(settings::load(dir));
}

Result<ResourceCapsStatus> resource_caps_set(const DataDir& data_dir,
                                             const studio::commands::catalog::ResourceCapsSetArgs& args) {
    CapSettings wanted{args.cpu_cores, args.mem_mb, args.swap_mb, args.pressure_guard};
    CapSettings fitted = settings::clamp(wanted);
    if (!data_dir) return fail(data_dir.error());
    // Stored before applied: a failed write leaves the running caps alone.
    TAVIX_TRY_VOID(settings::store(*data_dir, fitted));
    TAVIX_TRY_VOID(caps::set(fitted));
    return settings::status_record(fitted);
}

} // namespace tavix::studio::caps::commands
