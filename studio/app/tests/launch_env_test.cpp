/*
 * Checks the desktop's start-up helpers and its focus handler without opening a window. The
 * renderer and zoom tests walk tables of rows, and every row gets its own temporary folder and
 * sets or clears the environment variable it depends on. Those variables belong to the whole
 * process and their earlier values are not put back, so a test has to set up what it reads. The
 * focus test watches through a subscription taken before the events are sent.
 */
#include "studio/app/launch_env.hpp"

#include "common/log.hpp"
#include "studio/app/desktop_app.hpp"
#include "studio/app/desktop_host.hpp"
#include "studio/core/context/ctx.hpp"
#include "studio/server/host/host.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace tavix::studio::app {
namespace {
namespace fs = std::filesystem;
using tavix::testing::TempDir;
using tavix::testing::write_text;

// Collects log lines for as long as it lives, then puts the earlier sink back. lines is declared
// before previous because the sink installed by previous writes into it. The sink holds this
// object's address, so the object must stay where it was made.
struct Lines {
    std::vector<std::string> lines;
    LogSink previous = set_log_sink([this](std::string_view l) { lines.emplace_back(l); });
    ~Lines() { set_log_sink(previous); }
};

// Tells an unset variable from an empty one, which the first row of the workaround test depends
// on.
std::string env_or(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "<unset>";
}

TEST(DmabufWorkaround, Rows) {
    struct Case {
        const char* what;
        // No value clears the variable; an empty string sets it to empty, which is a choice of its
        // own.
        std::optional<const char*> preset; // WEBKIT_DISABLE_DMABUF_RENDERER before
        std::vector<const char*> dri;      // entries of /dev/dri; none: the folder is missing
        bool dri_exists;
        bool nvidia;
        std::optional<std::string> reason;
        const char* after;
    };
    // A preset variable wins even when empty: the first row has no render node and an NVIDIA
    // driver, and still nothing changes. In the fourth row both reasons apply and the missing
    // render node is the one reported, so it ranks before the driver.
    const Case cases[] = {
        {"set to empty", "", {"card0"}, true, true, std::nullopt, ""},
        {"render node, no NVIDIA", std::nullopt, {"card0", "renderD128"}, true, false, std::nullopt, "<unset>"},
        {"no /dev/dri", std::nullopt, {}, false, false, "no DRM render node", "1"},
        {"no render node but NVIDIA", std::nullopt, {"card0"}, true, true, "no DRM render node", "1"},
        {"render node and NVIDIA", std::nullopt, {"renderD128"}, true, true, "proprietary NVIDIA driver", "1"},
        {"a short name is no render node", std::nullopt, {"render"}, true, false, "no DRM render node", "1"},
    };
    for (const auto& c : cases) {
        TempDir tmp;
        const fs::path dri = tmp / "dri";
        // A row with dri_exists false leaves the path missing, which is a different case from a
        // folder without a render node.
        if (c.dri_exists) {
            fs::create_directories(dri);
            for (const char* e : c.dri) write_text(dri / e, "");
        }
        const fs::path nvidia = tmp / "nvidia-version";
        if (c.nvidia) write_text(nvidia, "NVRM");
        if (c.preset) {
            ::setenv("WEBKIT_DISABLE_DMABUF_RENDERER", *c.preset, 1);
        } else {
            ::unsetenv("WEBKIT_DISABLE_DMABUF_RENDERER");
        }
        // Made anew for every row, so lines from an earlier row cannot satisfy this one.
        Lines log;
        // Both paths are passed in, so the devices and driver of the machine running the test do
        // not decide the result.
        EXPECT_EQ(dmabuf_workaround(dri, nvidia), c.reason) << c.what;
        EXPECT_EQ(env_or("WEBKIT_DISABLE_DMABUF_RENDERER"), c.after) << c.what;
        // Switching the renderer off logs exactly one line that carries the reason; leaving it
        // alone logs nothing.
        if (c.reason) {
            EXPECT_EQ(log.lines, std::vector<std::string>{"tavix-studio: disabling WebKitGTK DMABUF renderer (" +
                                                          *c.reason + ")"});
        } else {
            EXPECT_TRUE(log.lines.empty()) << c.what;
        }
    }
}

TEST(StartupZoom, Rows) {
    struct Case {
        const char* what;
        double scale;
        std::optional<const char*> override_value;
        std::optional<int> remembered; // zoomPercent; none: no data directory
        const char* script;
        // The factor is base zoom times percent, held between 0.5 and 3.0 in these rows, while the
        // script keeps the base as it is. Scale 2 with 150 remembered gives 1 * 1.5 = 1.5. An
        // override of 5 also sets the percentage back to 100, so the script says 5 and the factor
        // stops at 3.0; 0.25 is raised to 0.5.
        double factor;
    };
    const Case cases[] = {
        {"scale 1, remembered 100", 1.0, std::nullopt, 100, "window.__tavixZoom=1.35;window.__tavixZoomPct=100;", 1.35},
        {"scale 2, remembered 150", 2.0, std::nullopt, 150, "window.__tavixZoom=1;window.__tavixZoomPct=150;", 1.5},
        {"override 5", 1.0, "5", 150, "window.__tavixZoom=5;window.__tavixZoomPct=100;", 3.0},
        {"override not a number", 1.0, "big", 100, "window.__tavixZoom=1.35;window.__tavixZoomPct=100;", 1.35},
        {"no data directory", 1.0, std::nullopt, std::nullopt, "window.__tavixZoom=1.35;window.__tavixZoomPct=100;",
         1.35},
        {"scale 3", 3.0, std::nullopt, 100, "window.__tavixZoom=0.85;window.__tavixZoomPct=100;", 0.85},
        {"override 0.25 and small", 1.0, "0.25", 100, "window.__tavixZoom=0.25;window.__tavixZoomPct=100;", 0.5},
    };
    for (const auto& c : cases) {
        TempDir tmp;
        std::optional<fs::path> data;
        // A row without a remembered percentage passes no directory at all, not an empty one.
        if (c.remembered) {
            write_text(tmp / "settings.json", "{\"zoomPercent\": " + std::to_string(*c.remembered) + "}");
            data = tmp.path();
        }
        if (c.override_value) {
            ::setenv("TAVIX_STUDIO_ZOOM", *c.override_value, 1);
        } else {
            ::unsetenv("TAVIX_STUDIO_ZOOM");
        }
        auto zoom = startup_zoom_for(c.scale, data);
        EXPECT_EQ(zoom.script, c.script) << c.what;
        // The factor is a product of doubles, so a few units of rounding are allowed.
        EXPECT_DOUBLE_EQ(zoom.factor, c.factor) << c.what;
    }
}

TEST(MainInitScript, DemoFlagFirstThenZoomThenTelemetry) {
    const std::string demo = main_init_script(true, "ZOOM;");
    // The prefix ends at the equals sign, so the test fixes the order of the parts and leaves the
    // telemetry value open.
    EXPECT_TRUE(demo.starts_with("window.__TAVIX_DEMO__=true;ZOOM;window.__TAVIX_TELEMETRY__=")) << demo;
    const std::string normal = main_init_script(false, "ZOOM;");
    EXPECT_TRUE(normal.starts_with("ZOOM;window.__TAVIX_TELEMETRY__=")) << normal;
}

TEST(DesktopPaths, TheDataDirectoryOverrideAlwaysWins) {
    ::setenv("XDG_DATA_HOME", "/x/xdg", 1);
    ::setenv("TAVIX_STUDIO_DATA_DIR", "/x/data", 1);
    EXPECT_EQ(desktop_data_dir().value(), fs::path("/x/data"));
    ::unsetenv("TAVIX_STUDIO_DATA_DIR");
    // Without the override the directory lies directly under XDG_DATA_HOME; the name of that last
    // folder is left unchecked.
    EXPECT_EQ(desktop_data_dir().value().parent_path(), fs::path("/x/xdg"));
    // A development build has no packaged resources.
    EXPECT_FALSE(desktop_resource_dir().has_value());
}

TEST(FocusGained, OneLockChangedPerOpenProject) {
    TempDir a, b;
    auto ctx = Ctx::create(std::make_shared<server::host::ServerHost>(fail("none"), std::nullopt));
    // Subscribed before the first call, as a subscriber does not get events sent earlier.
    auto rx = ctx->subscribe();
    on_focus_gained(ctx);
    EXPECT_TRUE(std::holds_alternative<rt::Empty>(rx.try_recv())); // no open workspace: nothing

    // Only the second folder has a lock file, yet both folders are expected to send the same event
    // with an empty synced list.
    write_text(b / "tavix-specs/tavix.lock", "formatVersion = 1\n");
    ctx->set_open(OpenWorkspace{"workspace-1", {a.path(), b.path()}, {}, a.path()});
    // The second round shows that gaining focus again sends the events again, although nothing
    // changed in between.
    for (int round = 0; round < 2; ++round) {
        on_focus_gained(ctx);
        for (const auto& folder : {a.path(), b.path()}) {
            auto got = rx.try_recv();
            ASSERT_TRUE(std::holds_alternative<Event>(got)) << round;
            EXPECT_EQ(std::get<Event>(got).name, "lock-changed");
            EXPECT_EQ(std::get<Event>(got).payload,
                      (json::Json{{"repoDir", folder.string()}, {"synced", json::Json::array()}}));
        }
        // An empty queue after the two reads proves one event per folder and no more.
        EXPECT_TRUE(std::holds_alternative<rt::Empty>(rx.try_recv())) << round;
    }
}

} // namespace
} // namespace tavix::studio::app
