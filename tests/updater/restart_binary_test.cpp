// Install-and-restart in a whole program: the host runs from a temporary application
// folder, downloads a release from a loopback site, installs it over its own folder and
// restarts, and the restart starts the new program in the same process.

#include <gtest/gtest.h>

#include "base/json.hpp"
#include "component/fixtures.hpp"
#include "component/loopback_http.hpp"
#include "core/host_binary_fixture.hpp"
#include "support/process_fixtures.hpp"

namespace updater_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using base::Json;

// The host is a real child process here, so the tests see it only through files, its exit status,
// its log and the requests that reach the site. Each test gets its own application folder under
// the temporary directory, because the install overwrites it.
class RestartBinary : public core_test::HostProcess {
protected:
    void SetUp() override {
        fs::create_directories(app());
        fs::copy_file(RESTART_HOST, app() / "kelowyn");
        fs::permissions(app() / "kelowyn", fs::perms::owner_exec, fs::perm_options::add);
        // The sidecar notes its process id once it runs.
        test_support::write_script(app() / "resources" / "bun",
                                   "echo $$ > '" + (dir / "sidecar.tmp").string() + "'; mv '" +
                                       (dir / "sidecar.tmp").string() + "' '" + (dir / "sidecar").string() +
                                       "'\nexec sleep 300");
        test_support::write_script(app() / "resources" / "uv", "exit 0");
        // This text differs from the one in the release, so the tree comparison can tell a
        // replaced file from one left behind.
        test_support::write_file(app() / "resources" / "sidecar" / "dist" / "index.js", "// sidecar\n");
        fs::create_directories(home());
    }

    // Call it after the site's responses are in place: the host asks for the manifest by itself,
    // with no further trigger from the test.
    void start() {
        launch(app() / "kelowyn",
               {"KELO_TEST_SITE=" + site.url(""), "KELO_TEST_PUBKEY=" + signed_bundle().release_key.pubkey,
                "KELO_TEST_SIDECAR_PORT=" + std::to_string(test_support::free_port()),
                "KELO_TEST_RESTARTED=" + (dir / "restarted").string(),
                "KELO_TEST_SIDECAR_READY=" + (dir / "sidecar").string()},
               Network::Shared);
    }

    fs::path app() const { return dir / "Kelowyn.app"; }

    LoopbackHttp site;
};

TEST_F(RestartBinary, install_and_restart_replaces_the_running_program_with_the_new_one_in_the_same_process) {
    // The new program says which version it is and in which process it runs.
    const std::vector<Entry> release = {
        {"Kelowyn.app/", EntryKind::Folder, "", 0755},
        {"Kelowyn.app/kelowyn", EntryKind::File,
         "#!/bin/sh\necho \"1.5.0 $$\" > \"$KELO_TEST_RESTARTED.tmp\"; mv \"$KELO_TEST_RESTARTED.tmp\" "
         "\"$KELO_TEST_RESTARTED\"\n",
         0755},
        {"Kelowyn.app/resources/", EntryKind::Folder, "", 0755},
        {"Kelowyn.app/resources/sidecar/dist/index.js", EntryKind::File, "// sidecar 1.5.0\n", 0644},
    };
    // The signature is made over these exact bytes, and the same bytes are served below; building
    // the archive a second time for either use could break the match.
    const auto bundle = make_bundle(release);
    site.serve("/downloads/kelowyn/update/stable.json",
               HttpResponse::ok(base::to_json_compact(Json{{"version", "1.5.0"},
                                                           {"url", site.url("/bundle.tar.gz")},
                                                           {"signature", sign_bytes(signed_bundle().release_key,
                                                                                    dir.path(), bundle)}})));
    site.serve("/bundle.tar.gz", HttpResponse::ok(std::string(bundle.begin(), bundle.end())));

    start();
    // The script writes the id to a temporary name and then renames it, so once the file exists
    // its content is complete and can be read straight away.
    ASSERT_TRUE(test_support::eventually([&] { return fs::exists(dir / "sidecar"); })) << log();
    const pid_t sidecar = test_support::read_pid_file(dir / "sidecar");

    EXPECT_EQ(wait_for_exit(), 0) << log();
    ASSERT_TRUE(fs::exists(dir / "restarted")) << log();
    // The shell's $$ equals the id of the launched host only if the new program took over that
    // process; a restart that spawned a child would print another number.
    EXPECT_EQ(test_support::read_file(dir / "restarted"), "1.5.0 " + std::to_string(m_pid) + "\n") << log();
    EXPECT_FALSE(test_support::is_alive(sidecar)) << "the sidecar was stopped before the install";

    // Unpacking the same entries into an empty folder gives the reference tree. Equality also
    // shows that nothing old survives: bun and uv, which SetUp wrote, are not in the release.
    test_support::TempDir expected;
    write_app(expected.path(), release);
    EXPECT_EQ(tree_of(app()), tree_of(expected / "Kelowyn.app"));
    EXPECT_EQ(site.requested(), (std::vector<std::string>{"/downloads/kelowyn/update/stable.json", "/bundle.tar.gz"}));
}

}  // namespace
}  // namespace updater_test
