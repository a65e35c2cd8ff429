/*
 * Tests signature checking, progress texts and the whole update against a local HTTP server. The
 * fixture's server builds its answers from the fixture's fields when a request comes in, so a test
 * changes version, status or signature before it starts the run. settings() puts an old program at
 * the target, and the tests then check that file as well as the returned result. The install tests
 * steer the code through environment variables instead.
 */
#include "common/json/json.hpp"
#include "studio/app/tests/minisign_signer.hpp"
#include "studio/app/upgrade/install.hpp"
#include "studio/app/upgrade/minisign.hpp"
#include "studio/app/upgrade/updater.hpp"
#include "studio/core/build_info/build_info.hpp"
#include "testing/fake_http.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>

namespace tavix::studio::app::upgrade {
namespace {
namespace fs = std::filesystem;
using studio::testing::MinisignSigner;
using tavix::testing::FakeHttpServer;
using tavix::testing::HttpReply;
using tavix::testing::HttpRequest;
using tavix::testing::read_text;
using tavix::testing::TempDir;
using tavix::testing::write_text;

TEST(Minisign, VerifiesWhatTheKeySignedAndNothingElse) {
    MinisignSigner signer;
    const std::string data = "the new program";
    EXPECT_TRUE(verify(data, signer.sign(data), signer.public_key()));
    // The prehashed form has to pass as well as the plain one.
    EXPECT_TRUE(verify(data, signer.sign(data, true), signer.public_key()));
    EXPECT_EQ(verify("tampered", signer.sign(data), signer.public_key()).error(),
              "the update's signature does not match the downloaded package");
    // Both signers use the same key id, so the refusal here comes from the key itself and not from
    // a differing id.
    MinisignSigner other;
    EXPECT_FALSE(verify(data, signer.sign(data), other.public_key()));
    EXPECT_FALSE(verify(data, "not base64!", signer.public_key()));
    // Valid base64, but far too short to hold the two-line key text. Malformed input has to come
    // back as an error like a wrong signature does.
    EXPECT_FALSE(verify(data, signer.sign(data), "AAAA"));
}

TEST(UpgradeProgress, Texts) {
    // One MB is 1048576 bytes here: 1572864 / 1048576 = 1.5 and 44040192 / 1048576 = 42.0. Without
    // a known total, the slash and the second number are left out.
    EXPECT_EQ(progress_text(1572864, 44040192), "downloading 1.5 / 42.0 MB");
    EXPECT_EQ(progress_text(1572864, std::nullopt), "downloading 1.5 MB");
    EXPECT_EQ(progress_text(1048576, std::nullopt), "downloading 1.0 MB");
    // 104858 is just over a tenth of 1048576, so it shows as 0.1.
    EXPECT_EQ(progress_text(104858, std::nullopt), "downloading 0.1 MB");
}

struct Release : ::testing::Test {
    MinisignSigner signer;
    std::string package = std::string(300000, 'P') + "new program";
    std::string version = "99.0.0";
    // Made from signer and package, which therefore have to be declared before it.
    std::string signature = signer.sign(package);
    int status = 200;
    // The handler reads the fields through this at the time of the request, so assignments made in
    // a test body take effect.
    FakeHttpServer server{[this](const HttpRequest& r) {
        if (r.target.starts_with("/update/")) {
            // A 204 answer has no body; the updater must take it as no newer release and not try
            // to parse it.
            if (status == 204) return HttpReply{204, "No Content", {}, ""};
            json::Json answer{
                {"version", version},
                {"notes", "fixes"},
                {"pub_date", "2024-01-01T00:00:00Z"},
                {"platforms", {{"linux-x86_64", {{"url", server.base_url() + "/pkg"}, {"signature", signature}}}}}};
            return HttpReply{status, "OK", {}, answer.dump()};
        }
        // Every target outside /update/ gets the package, so the download address needs no handler
        // of its own.
        return HttpReply{200, "OK", {}, package};
    }};
    TempDir tmp;
    fs::path target = tmp / "Tavix.AppImage";

    // Puts the old program back at the target on every call, so a test that runs the updater
    // repeatedly starts from the same file.
    UpdaterSettings settings() {
        write_text(target, "old program");
        // The updater fills in the placeholders; the first test expects linux-x86_64-appimage and
        // 0.3.0 in their places.
        return {server.base_url() + "/update/stable/{{target}}-{{arch}}-{{bundle_type}}/{{current_version}}",
                signer.public_key(), "0.3.0", target};
    }
};

TEST_F(Release, ANewerSignedReleaseIsInstalled) {
    auto s = settings();
    ::testing::internal::CaptureStderr();
    auto installed = run_update(s);
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(installed.has_value()) << installed.error();
    EXPECT_EQ(*installed, "99.0.0");
    EXPECT_EQ(read_text(target), package);
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    // The mask keeps the permission bits only. The installed program must be executable although
    // the old file was written as plain text.
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    EXPECT_NE(err.find("\rdownloading "), std::string::npos) << err;
    // The leading line break ends the progress line, which rewrites itself with carriage returns.
    const std::string finish = "\ninstalling Tavix Studio 99.0.0\u2026\n";
    ASSERT_NE(err.find(finish), std::string::npos) << err;
    // The first and the last match are the same place, so the line was printed exactly once.
    EXPECT_EQ(err.find(finish), err.rfind(finish));
    EXPECT_EQ(err.find("\rdownloading ", err.find(finish)), std::string::npos) << "progress after the finish line";
    EXPECT_EQ(server.requests()[0].target, "/update/stable/linux-x86_64-appimage/0.3.0");
}

TEST_F(Release, NoNewerReleaseInstallsNothing) {
    // The same version as the running one and an older one both count as no newer release, even
    // though the answer is correctly signed.
    for (const char* v : {"0.3.0", "0.2.0"}) {
        version = v;
        EXPECT_EQ(run_update(settings()).error(), "the updater found no newer release");
        EXPECT_EQ(read_text(target), "old program");
    }
    status = 204;
    EXPECT_EQ(run_update(settings()).error(), "the updater found no newer release");
}

TEST_F(Release, ABadSignatureInstallsNothing) {
    // Signed with the right key but over other data, so the check has to fail on the content.
    signature = signer.sign("something else");
    ::testing::internal::CaptureStderr();
    auto installed = run_update(settings());
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(installed.error(), "the update's signature does not match the downloaded package");
    EXPECT_EQ(read_text(target), "old program");
    // The finish line comes before the check, also when the check then fails.
    EXPECT_NE(err.find("\ninstalling Tavix Studio 99.0.0\u2026\n"), std::string::npos);
}

TEST_F(Release, AServiceFailureIsPassedOn) {
    status = 500;
    // The server passes "OK" as its reason with this status, so the words after 500 come from the
    // status number.
    EXPECT_EQ(run_update(settings()).error(), "the update service answered 500 Internal Server Error");
    auto s = settings();
    // The service still answers 500, yet the error is about the key: a missing key is reported
    // ahead of the service's failure.
    s.public_key.clear();
    EXPECT_EQ(run_update(s).error(), "the updater has no signature public key in this build");
}

TEST(Install, NeedsADisplay) {
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    // With both display variables unset, the error has to tell the user the command that installs
    // without the updater.
    EXPECT_EQ(install().error(),
              "upgrade needs a display; install the latest release with:\n  " + build_info::reinstall_line());
}

TEST(Install, ReinstallLineNamesTheChannel) {
    ::setenv("TAVIX_STUDIO_RELEASE_HOST", "https://get.example", 1);
    ::setenv("TAVIX_STUDIO_UPDATE_ENDPOINT", "https://u.example/update/stable/x", 1);
    // The channel is taken from the endpoint's path. For stable the command carries no channel
    // variable; for beta it is put in front.
    EXPECT_EQ(build_info::reinstall_line(), "sh -c \"$(curl -fsSL https://get.example/install.sh)\"");
    ::setenv("TAVIX_STUDIO_UPDATE_ENDPOINT", "https://u.example/update/beta/x", 1);
    EXPECT_EQ(build_info::reinstall_line(),
              "TAVIX_STUDIO_CHANNEL=beta sh -c \"$(curl -fsSL https://get.example/install.sh)\"");
}

} // namespace
} // namespace tavix::studio::app::upgrade
