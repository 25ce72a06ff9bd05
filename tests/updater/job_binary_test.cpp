// An automatic update through the whole built host: the program, built to trust the test
// key pair in keys/, runs from a temporary application folder inside a network namespace
// of its own, with HOME in a temporary folder. Its sidecar is a small script that speaks
// the update-control protocol: on the first launch it submits a job from a local update
// folder, waits for the download and sends "install"; the host installs the signed bundle
// over its own folder and restarts, and on the next launch the script reports "healthy".

#include <gtest/gtest.h>

#include "base/json.hpp"
#include "component/fixtures.hpp"
#include "core/host_binary_fixture.hpp"
#include "support/process_fixtures.hpp"
#include "updater/component/install.hpp"

namespace updater_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using base::Json;

// The sidecar: asks the service for the job and moves it on by its phase. Each step's
// reply is written whole to a file named after the step in KELO_TEST_WORK. It waits for
// the job as long as the test does, however slow the machine: the download until the job
// waits, and a job still being installed (the recovery after a failed install starts the
// sidecar before the job is marked failed) until it is settled. The host stops it as soon
// as it has answered "install", so it holds that stop off (SIGTERM blocked; the host
// sends SIGKILL only after 5 s) until the reply is noted.
constexpr const char* kFakeSidecar = R"(import json, os, signal, socket, sys, time
port = int(os.environ['KELO_UPDATE_CONTROL_PORT'])
token = os.environ['KELO_UPDATE_CONTROL_TOKEN']
work = os.environ['KELO_TEST_WORK']

def ask(request):
    with socket.create_connection(('127.0.0.1', port), timeout=10) as s:
        s.sendall((json.dumps({'token': token, 'request': request}) + '\n').encode())
        data = b''
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            data += chunk
    return json.loads(data)

def note(name, value):
    with open(os.path.join(work, name + '.tmp'), 'w') as f:
        json.dump(value, f)
    os.rename(os.path.join(work, name + '.tmp'), os.path.join(work, name))

def job_once_out_of(phases):
    while True:
        job = ask({'command': 'status'})['result']['job']
        if job['phase'] not in phases:
            return job
        time.sleep(0.05)

status = ask({'command': 'status'})['result']
job = status['job']
if job is None:
    note('submitted', ask({'command': 'submit', 'id': 'job-e2e', 'channel': 'stable',
                           'from': os.environ['KELO_TEST_FROM']}))
    note('downloaded', job_once_out_of(('queued', 'downloading')))
    signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGTERM})
    note('install', ask({'command': 'install', 'id': 'job-e2e'}))
    signal.pthread_sigmask(signal.SIG_UNBLOCK, {signal.SIGTERM})
else:
    if job['phase'] in ('installing', 'restarting'):
        job = job_once_out_of(('installing', 'restarting'))
    note('restarted', job)
    if job['phase'] == 'verifying':
        note('healthy', ask({'command': 'healthy', 'version': status['currentVersion']}))
        note('settled', ask({'command': 'status'})['result']['job'])
time.sleep(300)
)";

class JobBinary : public core_test::HostProcess {
protected:
    void SetUp() override {
        if (!core_test::can_make_network_namespace()) {
            GTEST_SKIP() << "cannot create a network namespace here (unshare -n needs root)";
        }
        write_app(dir.path(), application());
        fs::create_directories(home());
        fs::create_directories(work());
    }

    // The application folder: the host built with the test key, its fake sidecar runtime
    // and the script; `mark` tells the installed copy from the one the test started.
    static std::vector<Entry> application(const std::string& mark = "first") {
        return {
            {"Kelowyn.app/", EntryKind::Folder, "", 0755},
            {"Kelowyn.app/kelowyn", EntryKind::File, test_support::read_file(TEST_KEY_HOST), 0755},
            {"Kelowyn.app/resources/", EntryKind::Folder, "", 0755},
            {"Kelowyn.app/resources/bun", EntryKind::File,
             "#!/bin/sh\nexec python3 \"$KELO_RESOURCE_DIR/fake_sidecar.py\"\n", 0755},
            {"Kelowyn.app/resources/uv", EntryKind::File, "#!/bin/sh\nexit 0\n", 0755},
            {"Kelowyn.app/resources/fake_sidecar.py", EntryKind::File, kFakeSidecar, 0644},
            {"Kelowyn.app/resources/sidecar/dist/index.js", EntryKind::File, "// " + mark + "\n", 0644},
        };
    }

    // A local update folder offering `version` with a bundle of `entries`, signed with the
    // test key.
    fs::path local_update(const std::string& version, const std::vector<Entry>& entries = application("installed")) {
        const fs::path folder = dir / "local";
        const auto bundle = make_bundle(entries);
        test_support::write_file(folder / "bundle.tar.gz", std::string(bundle.begin(), bundle.end()));
        const SigningKey key{fs::path(TEST_KEY_DIR) / "test.key", fs::path(TEST_KEY_DIR) / "test.pub", {}};
        const std::string signature = sign_file(key, folder / "bundle.tar.gz");
        test_support::write_file(
            folder / "local-update.json",
            base::to_json_compact(Json{{"version", version},
                                       {"platforms", Json{{"linux-x86_64", Json{{"url", "bundle.tar.gz"},
                                                                                {"signature", signature}}}}}}));
        return folder;
    }

    void start(const fs::path& from) {
        launch(dir / "Kelowyn.app" / "kelowyn", {"KELO_TEST_WORK=" + work().string(), "KELO_TEST_FROM=" + from.string()},
               Network::Own);
    }

    // The reply or job the sidecar noted for `step`, once it is there; nothing, and a
    // failure that names the step, when it is not there within `limit`.
    std::optional<Json> noted(const std::string& step, std::chrono::milliseconds limit = 60s) {
        if (!test_support::eventually([&] { return fs::exists(work() / step); }, limit)) {
            ADD_FAILURE() << "the sidecar noted no \"" << step << "\" within " << limit.count() << " ms";
            return std::nullopt;
        }
        return base::parse_json_strict(test_support::read_file(work() / step)).value();
    }

    fs::path work() const { return dir / "work"; }
};

TEST_F(JobBinary, a_job_from_a_local_folder_installs_restarts_and_succeeds_on_the_sidecars_health_report) {
    start(local_update("1.4.0"));

    const auto submitted = noted("submitted");
    ASSERT_TRUE(submitted.has_value()) << log();
    EXPECT_EQ((*submitted)["result"]["phase"], "queued") << *submitted;
    const auto downloaded = noted("downloaded");
    ASSERT_TRUE(downloaded.has_value()) << log();
    EXPECT_EQ((*downloaded)["phase"], "waiting") << *downloaded;
    const auto install = noted("install");
    ASSERT_TRUE(install.has_value()) << log();
    EXPECT_EQ((*install)["result"]["phase"], "installing") << *install;

    const auto restarted = noted("restarted");
    ASSERT_TRUE(restarted.has_value()) << log();
    EXPECT_EQ((*restarted)["phase"], "verifying") << *restarted;
    EXPECT_EQ(noted("healthy"), (Json{{"result", nullptr}}));
    const auto settled = noted("settled");
    ASSERT_TRUE(settled.has_value()) << log();
    EXPECT_EQ((*settled)["phase"], "succeeded") << *settled;
    EXPECT_EQ((*settled)["version"], "1.4.0");
    EXPECT_EQ(test_support::read_file(dir / "Kelowyn.app" / "resources" / "sidecar" / "dist" / "index.js"),
              "// installed\n")
        << "the bundle replaced the application folder";
    const auto saved = base::parse_json_strict(test_support::read_file(home() / ".kelo" / "updates" / "desktop-job.json"));
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ((*saved)["phase"], "succeeded");
}

TEST_F(JobBinary, a_restart_onto_another_version_than_the_jobs_fails_the_job) {
    // The folder says 1.5.0, but its bundle holds this same 1.4.0 host.
    start(local_update("1.5.0"));
    const auto install = noted("install");
    ASSERT_TRUE(install.has_value()) << log();
    EXPECT_EQ((*install)["result"]["phase"], "installing") << *install;

    const auto restarted = noted("restarted");
    ASSERT_TRUE(restarted.has_value()) << log();
    EXPECT_EQ((*restarted)["phase"], "failed") << *restarted;
    EXPECT_EQ((*restarted)["error"], "update_interrupted_or_version_mismatch");
    EXPECT_FALSE(fs::exists(work() / "healthy"));
}

TEST_F(JobBinary, a_bundle_whose_top_entry_is_a_link_fails_the_job_and_the_host_and_its_sidecar_run_on) {
    const auto before = tree_of(dir / "Kelowyn.app");
    start(local_update("1.4.0", top_link_entries(".", true)));
    const auto install = noted("install");
    ASSERT_TRUE(install.has_value()) << log();
    EXPECT_EQ((*install)["result"]["phase"], "installing") << *install;

    // The sidecar that the recovery started finds the job and notes it.
    const auto after = noted("restarted");
    ASSERT_TRUE(after.has_value()) << log();
    EXPECT_EQ((*after)["phase"], "failed") << *after;
    const std::string error = (*after)["error"].get<std::string>();
    EXPECT_TRUE(error.starts_with("update_install_failed: ")) << error;
    EXPECT_NE(error.find("\"Kelowyn.app\" is a link where the application folder belongs"), std::string::npos) << error;
    EXPECT_EQ(error.find("; recovery: "), std::string::npos) << error;
    EXPECT_TRUE(test_support::is_alive(m_pid)) << "the host runs on\n" << log();
    EXPECT_FALSE(fs::exists(work() / "healthy"));
    EXPECT_EQ(tree_of(dir / "Kelowyn.app"), before) << "the installed application is left as it was";
    EXPECT_FALSE(fs::exists(updater::component::staging_folder(dir / "Kelowyn.app")));
    const auto saved = base::parse_json_strict(test_support::read_file(home() / ".kelo" / "updates" / "desktop-job.json"));
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ((*saved)["phase"], "failed");
}

}  // namespace
}  // namespace updater_test
