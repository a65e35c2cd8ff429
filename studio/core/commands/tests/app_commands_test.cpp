/*
 * Runs the commands for zoom, link opening, dialogs and feature flags against a fake host, then
 * against a served host that has no window. Fixture tests script the fake host, call a command
 * through a context that shares it, and check the reply or what the host recorded. Successful
 * replies are mostly compared as the JSON the page gets, failures by their exact text.
 */
#include "studio/core/commands/app_commands.hpp"

#include "studio/core/context/ctx.hpp"
#include "studio/core/settings_file/settings_file.hpp"
#include "studio/server/host/host.hpp"
#include "testing/fake_host/fake_host.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

namespace tavix::studio::commands {
namespace {
using json::Json;
using tavix::testing::TempDir;

// A body's answer as the page receives it.
template <typename T> Json page(const Result<T>& answer) {
    return json::to_json(answer.value()).value();
}

struct AppCommands : ::testing::Test {
    // Order matters: the host is built from the folder's path and the context from the host, and
    // destruction runs the other way, so the folder goes last.
    TempDir tmp;
    std::shared_ptr<testing::FakeHost> host = std::make_shared<testing::FakeHost>(tmp.path());
    Ctx ctx = Ctx::create(host);
};

TEST_F(AppCommands, SetZoomClampsToHalfAndThree) {
    const std::pair<double, double> cases[] = {{5, 3.0}, {0.1, 0.5}, {1.25, 1.25}, {0.5, 0.5}, {3.0, 3.0}};
    for (auto [level, sent] : cases) {
        // Emptied for each case, so the comparison below also proves that one command makes
        // exactly one zoom call.
        host->zooms.clear();
        ASSERT_TRUE(set_zoom(ctx, level));
        EXPECT_EQ(host->zooms, std::vector<double>{sent}) << level;
    }
    host->zoom_answer = fail("no main window");
    EXPECT_EQ(set_zoom(ctx, 1).error(), "no main window");
}

TEST_F(AppCommands, SetZoomPercentStoresTheClampedValue) {
    EXPECT_EQ(set_zoom_percent(ctx, 0).error(), "zoom percent must be positive");
    // Zero is refused instead of being raised to 25, and nothing is written. This has to precede
    // the loop, whose first pass creates the file.
    EXPECT_FALSE(std::filesystem::exists(tmp / "settings.json"));
    const std::pair<std::uint32_t, std::uint32_t> cases[] = {{10, 25}, {1000, 400}, {150, 150}, {24, 25}, {401, 400}};
    for (auto [given, stored] : cases) {
        ASSERT_TRUE(set_zoom_percent(ctx, given));
        EXPECT_EQ(settings_file::read_settings_in(tmp.path())["zoomPercent"], stored) << given;
    }
    auto no_dir = Ctx::create(std::make_shared<testing::FakeHost>());
    EXPECT_EQ(set_zoom_percent(no_dir, 150).error(), "no data dir in this test");
}

TEST_F(AppCommands, OpenUrlAcceptsOnlyWebAndMailSchemes) {
    struct Case {
        const char* url;
        const char* refusal; // nullptr: handed to the host unchanged
    };
    // Text without a colon counts as a scheme in full, so "http" passes and "javascript" is
    // refused. Case is ignored: "FILE:" is refused as file, while "HTTPS:" reaches the host in
    // capitals.
    const Case cases[] = {
        {"https://example.com/a", nullptr},
        {"HTTPS://EXAMPLE.COM", nullptr},
        {"mailto:someone@example.com", nullptr},
        {"http", nullptr},
        {"mailto", nullptr},
        {"file:///etc/passwd", "open_url: refusing file: URL"},
        {"ftp://example.com", "open_url: refusing ftp: URL"},
        {"FILE:///x", "open_url: refusing file: URL"},
        {"", "open_url: refusing : URL"},
        {"javascript", "open_url: refusing javascript: URL"},
    };
    for (const auto& c : cases) {
        host->opened.clear();
        auto answer = open_url(ctx, c.url);
        if (c.refusal) {
            EXPECT_EQ(answer.error(), c.refusal);
            EXPECT_TRUE(host->opened.empty()) << c.url;
        } else {
            EXPECT_EQ(page(answer), nullptr) << c.url;
            EXPECT_EQ(host->opened, std::vector<std::string>{c.url});
        }
    }
    host->open_answer = fail("xdg-open is missing");
    EXPECT_EQ(open_url(ctx, "https://example.com").error(), "open_url: xdg-open is missing");
}

TEST_F(AppCommands, DialogsAnswerPathNullOrTheirChoice) {
    EXPECT_EQ(page(pick_folder(ctx)), nullptr);
    host->folder_answer = std::filesystem::path("/home/u/project");
    EXPECT_EQ(page(pick_folder(ctx)), "/home/u/project");
    // A lone 0xff byte is not valid UTF-8 and JSON text cannot carry it, so the page gets U+FFFD,
    // the bytes ef bf bd.
    host->folder_answer = std::filesystem::path("/home/u/\xff");
    EXPECT_EQ(page(pick_folder(ctx)), "/home/u/\xef\xbf\xbd");
    host->confirm_answer = true;
    EXPECT_EQ(page(confirm_dialog(ctx, "Remove it?")), true);
    EXPECT_EQ(host->confirmed, std::vector<std::string>{"Remove it?"});
    host->confirm_answer = false;
    EXPECT_EQ(page(confirm_dialog(ctx, "Remove it?")), false);
}

TEST(AppCommandsServed, AHostWithoutWindowDelegatesToThePage) {
    auto ctx = Ctx::create(std::make_shared<server::host::ServerHost>(fail("none"), std::nullopt));
    EXPECT_EQ(page(pick_folder(ctx)), (Json{{"delegate", true}}));
    EXPECT_EQ(page(confirm_dialog(ctx, "Sure?")), (Json{{"delegate", true}}));
    EXPECT_EQ(page(open_url(ctx, "https://example.com/x")),
              (Json{{"delegate", true}, {"url", "https://example.com/x"}}));
    // The scheme is checked before delegating, so the page is not asked to open a file URL.
    EXPECT_EQ(open_url(ctx, "file:///x").error(), "open_url: refusing file: URL");
    EXPECT_TRUE(set_zoom(ctx, 2.0));
    EXPECT_EQ(page(features(ctx))["reporting"], false);
}

TEST_F(AppCommands, FeaturesInADemo) {
    host->reporting = true;
    auto normal = page(features(ctx));
    EXPECT_EQ(normal["demo"], false);
    EXPECT_EQ(normal["reporting"], true);
    EXPECT_TRUE(normal["telemetry"].is_object());
    // This flag is shared by the whole process. The checks use EXPECT, which continues after a
    // mismatch, so the reset at the end still runs.
    USE_MOCK.store(true);
    auto demo = page(features(ctx));
    EXPECT_EQ(demo["demo"], true);
    EXPECT_EQ(demo["telemetry"]["enabled"], false);
    USE_MOCK.store(false);
}

} // namespace
} // namespace tavix::studio::commands
