// The local update source: loading a folder's manifest and bundle, the request head the
// server reads, and the loopback server's exact answers.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include "component/fixtures.hpp"
#include "jobs_fixture.hpp"
#include "support/case_name.hpp"
#include "support/process_fixtures.hpp"
#include "updater/component/updater.hpp"
#include "updater/local/local.hpp"
#include "updater/local/request_head.hpp"

namespace updater_test {
namespace {

namespace fs = std::filesystem;
using base::Json;
using updater::local::LocalUpdate;
using namespace std::chrono_literals;

// A folder with a bundle and a manifest; each test writes the manifest it needs.
class LocalFolder : public ::testing::Test {
public:
    LocalFolder() {
        test_support::write_file(folder() / "bundle.tar.gz", "bundle bytes");
        test_support::write_file(dir / "outside.bin", "outside");
        test_support::write_file(folder() / "other.bin", "another file beside the manifest");
        fs::create_directories(folder() / "sub.json");
    }

    static std::string target() { return *updater::component::current_target(); }

    // A manifest whose entry for this platform is `entry`, with the version given.
    void write_manifest(const Json& entry, const Json& version = "1.5.0", const fs::path& where = {}) {
        Json document = Json::object();
        if (!version.is_null()) document["version"] = version;
        document["platforms"] = Json{{target(), entry}};
        test_support::write_file(where.empty() ? folder() / "local-update.json" : where, base::to_json_compact(document));
    }

    static Json entry(Json url, Json signature = signed_bundle().prehashed) {
        return Json{{"url", std::move(url)}, {"signature", std::move(signature)}};
    }

    fs::path folder() const { return dir / "local"; }

    test_support::TempDir dir;
};

TEST_F(LocalFolder, a_folder_gives_the_canonical_version_bundle_and_trimmed_signature) {
    write_manifest(entry("bundle.tar.gz", "  " + signed_bundle().prehashed + "\n"), "v1.5.0");
    const auto update = LocalUpdate::load(folder().string());
    ASSERT_TRUE(update.has_value()) << update.error();
    EXPECT_EQ(update->version, "1.5.0");
    EXPECT_EQ(update->bundle, fs::canonical(folder() / "bundle.tar.gz"));
    EXPECT_EQ(update->signature, signed_bundle().prehashed);
}

class LoadRefusal;

struct LoadCase {
    std::string name;
    std::function<void(LoadRefusal&)> prepare;
    std::string from;  // relative to the temporary folder, or absolute when it begins with "!"
    std::string error; // exact, or a prefix when it ends in ": "
};

class LoadRefusal : public LocalFolder, public ::testing::WithParamInterface<LoadCase> {
public:
    void write(const Json& e, const Json& version = "1.5.0") { write_manifest(e, version); }
};

TEST_P(LoadRefusal, gives_the_code_of_the_first_failing_step) {
    GetParam().prepare(*this);
    const std::string from =
        GetParam().from.starts_with('!') ? GetParam().from.substr(1) : (dir / GetParam().from).string();
    const auto update = LocalUpdate::load(from);
    ASSERT_FALSE(update.has_value()) << update->bundle;
    if (GetParam().error.ends_with(": ")) {
        EXPECT_TRUE(update.error().starts_with(GetParam().error)) << update.error();
    } else {
        EXPECT_EQ(update.error(), GetParam().error);
    }
}

using Folder = LoadRefusal;
INSTANTIATE_TEST_SUITE_P(
    Cases, LoadRefusal,
    ::testing::Values(
        LoadCase{"relative_from", [](Folder&) {}, "!local", "update_invalid_local_path"},
        LoadCase{"no_manifest", [](Folder&) {}, "local", "update_local_manifest_read: "},
        LoadCase{"manifest_too_large",
                 [](Folder& f) { test_support::write_file(f.folder() / "local-update.json", std::string(65537, ' ')); },
                 "local", "update_local_manifest_too_large"},
        LoadCase{"manifest_not_json",
                 [](Folder& f) { test_support::write_file(f.folder() / "local-update.json", "{"); }, "local",
                 "update_local_manifest_invalid: "},
        LoadCase{"no_entry_for_the_platform",
                 [](Folder& f) { test_support::write_file(f.folder() / "local-update.json", R"({"platforms":{}})"); },
                 "local", "update_local_target_missing"},
        LoadCase{"url_a_number", [](Folder& f) { f.write(LocalFolder::entry(7)); }, "local", "update_local_bundle_missing"},
        LoadCase{"entry_null", [](Folder& f) { f.write(nullptr); }, "local", "update_local_bundle_missing"},
        LoadCase{"url_a_folder", [](Folder& f) { f.write(LocalFolder::entry("sub.json")); }, "local", "update_local_bundle_missing"},
        LoadCase{"url_empty", [](Folder& f) { f.write(LocalFolder::entry("")); }, "local", "update_invalid_local_path"},
        LoadCase{"url_with_a_scheme", [](Folder& f) { f.write(LocalFolder::entry("https://example.com/b")); }, "local",
                 "update_invalid_local_path"},
        LoadCase{"url_file_scheme", [](Folder& f) { f.write(LocalFolder::entry("file:bundle.tar.gz")); }, "local",
                 "update_invalid_local_path"},
        LoadCase{"url_missing_file", [](Folder& f) { f.write(LocalFolder::entry("gone.tar.gz")); }, "local",
                 "update_local_bundle_read: "},
        LoadCase{"signature_blank", [](Folder& f) { f.write(LocalFolder::entry("bundle.tar.gz", " \t ")); }, "local",
                 "update_local_signature_missing"},
        LoadCase{"signature_missing", [](Folder& f) { f.write(Json{{"url", "bundle.tar.gz"}}); }, "local",
                 "update_local_signature_missing"},
        LoadCase{"version_missing", [](Folder& f) { f.write(LocalFolder::entry("bundle.tar.gz"), nullptr); }, "local",
                 "update_local_manifest_invalid: "},
        LoadCase{"bundle_path_of_another_file", [](Folder& f) { f.write(LocalFolder::entry("bundle.tar.gz")); }, "local/other.bin",
                 "update_local_bundle_mismatch"},
        LoadCase{"bundle_path_that_does_not_exist", [](Folder& f) { f.write(LocalFolder::entry("bundle.tar.gz")); },
                 "local/nothing-here", "update_local_bundle_read: "},
        LoadCase{"bundle_path_with_a_trailing_slash", [](Folder& f) { f.write(LocalFolder::entry("bundle.tar.gz")); },
                 "local/bundle.tar.gz/", "update_local_bundle_read: Not a directory (os error 20)"},
        LoadCase{"bundle_path_with_two_trailing_slashes", [](Folder& f) { f.write(LocalFolder::entry("bundle.tar.gz")); },
                 "local/bundle.tar.gz//", "update_local_bundle_read: Not a directory (os error 20)"},
        // The trailing slash is dropped before the extension is looked at: the file is
        // read as the manifest, which fails.
        LoadCase{"manifest_path_of_a_file_with_a_trailing_slash",
                 [](Folder& f) { f.write(LocalFolder::entry("bundle.tar.gz")); }, "local/local-update.json/",
                 "update_local_manifest_read: Not a directory (os error 20)"}),
    test_support::case_name);

TEST_F(LocalFolder, a_folder_named_json_is_a_folder_and_a_capital_json_file_is_a_bundle_path) {
    write_manifest(entry("../bundle.tar.gz"), "1.5.0", folder() / "sub.json" / "local-update.json");
    const auto inside = LocalUpdate::load((folder() / "sub.json").string());
    ASSERT_TRUE(inside.has_value()) << inside.error();
    EXPECT_EQ(inside->bundle, fs::canonical(folder() / "bundle.tar.gz")) << "a url may climb out with ..";

    test_support::write_file(folder() / "BUNDLE.JSON", "bundle named in capitals");
    write_manifest(entry("BUNDLE.JSON"));
    const auto bundle_path = LocalUpdate::load((folder() / "BUNDLE.JSON").string());
    ASSERT_TRUE(bundle_path.has_value()) << bundle_path.error();
    EXPECT_EQ(bundle_path->bundle, fs::canonical(folder() / "BUNDLE.JSON"));
}

TEST_F(LocalFolder, an_absolute_url_and_a_capital_file_prefix_are_accepted_and_a_manifest_of_65536_bytes_is_read) {
    std::string manifest = base::to_json_compact(
        Json{{"version", "1.5.0"}, {"platforms", Json{{target(), entry((dir / "outside.bin").string())}}}});
    manifest.append(65536 - manifest.size(), ' ');
    test_support::write_file(folder() / "local-update.json", manifest);
    const auto absolute = LocalUpdate::load(folder().string());
    ASSERT_TRUE(absolute.has_value()) << absolute.error();
    EXPECT_EQ(absolute->bundle, fs::canonical(dir / "outside.bin"));

    fs::create_directories(folder() / "File:x");
    test_support::write_file(folder() / "File:x" / "b", "b");
    write_manifest(entry("File:x/b"));
    EXPECT_TRUE(LocalUpdate::load(folder().string()).has_value()) << "the file: test is case-sensitive";
}

TEST_F(LocalFolder, a_bundle_larger_than_a_download_may_be_is_refused_when_the_folder_is_loaded) {
    // Sparse: the size is all that is looked at.
    fs::resize_file(folder() / "bundle.tar.gz", updater::component::DEFAULT_MAX_BUNDLE_BYTES + 1);
    write_manifest(entry("bundle.tar.gz"));
    EXPECT_EQ(LocalUpdate::load(folder().string()), std::unexpected(std::string("update_local_bundle_too_large")));
    fs::resize_file(folder() / "bundle.tar.gz", updater::component::DEFAULT_MAX_BUNDLE_BYTES);
    EXPECT_TRUE(LocalUpdate::load(folder().string()).has_value());
}

TEST_F(LocalFolder, on_windows_the_installer_entry_wins_even_with_a_bad_url) {
    test_support::write_file(folder() / "local-update.json",
                             base::to_json_compact(Json{{"version", "1.5.0"},
                                                        {"platforms", Json{{"windows-x86_64", entry("bundle.tar.gz")},
                                                                           {"windows-x86_64-nsis", entry("")}}}}));
    const fs::path manifest = folder() / "local-update.json";
    const auto update =
        LocalUpdate::load_manifest(manifest.string(), manifest, test_support::read_file(manifest), "windows-x86_64");
    EXPECT_EQ(update, std::unexpected(std::string("update_invalid_local_path")));
}

// ---- the request head ----

using updater::local::HeadReader;
using updater::local::Target;

TEST(LocalRequestHead, ends_only_at_a_crlf_line_and_bounds_lines_and_the_head) {
    HeadReader complete;
    EXPECT_EQ(complete.feed("GET /a HTTP/1.1\r\nHost: x\r\n"), HeadReader::Status::NeedMore);
    EXPECT_EQ(complete.feed("\r\nanything after"), HeadReader::Status::Complete);
    EXPECT_EQ(complete.request_line(), "GET /a HTTP/1.1\r\n");

    HeadReader bare;
    EXPECT_EQ(bare.feed("GET /a\n\n\n"), HeadReader::Status::NeedMore) << "a bare LF line ends nothing";

    HeadReader long_line;
    EXPECT_EQ(long_line.feed(std::string(updater::local::max_head_line, 'a')), HeadReader::Status::NeedMore);
    EXPECT_EQ(long_line.feed("\n"), HeadReader::Status::Refused);

    HeadReader long_head;
    long_head.feed("GET / HTTP/1.1\r\n");
    HeadReader::Status status = HeadReader::Status::NeedMore;
    for (int i = 0; i < 20 && status == HeadReader::Status::NeedMore; ++i) {
        status = long_head.feed("X: " + std::string(4000, 'h') + "\r\n");
    }
    EXPECT_EQ(status, HeadReader::Status::Refused);

    HeadReader not_text;
    EXPECT_EQ(not_text.feed("GET /\xff HTTP/1.1\r\n"), HeadReader::Status::Refused);
}

TEST(LocalRequestHead, routes_by_method_and_exact_path_with_any_protocol) {
    const struct {
        std::string line;
        Target target;
    } cases[] = {
        {"GET /t/manifest HTTP/1.1\r\n", Target::Manifest},
        {"GET /t/manifest HTTP/0.9 extra\r\n", Target::Manifest},
        {"\t GET\f/t/bundle\r\n", Target::Bundle},
        {"HEAD /t/manifest HTTP/1.1\r\n", Target::NotFound},
        {"get /t/manifest HTTP/1.1\r\n", Target::NotFound},
        {"GET /t/manifest?x=1 HTTP/1.1\r\n", Target::NotFound},
        {"GET /t/manifest/ HTTP/1.1\r\n", Target::NotFound},
        {"GET\r\n", Target::NotFound},
        {"GET\v/t/manifest\r\n", Target::NotFound},
    };
    for (const auto& item : cases) {
        EXPECT_EQ(updater::local::route(item.line, "/t/manifest", "/t/bundle"), item.target) << item.line;
    }
}

// ---- the server ----

class LocalServer : public LocalFolder {
protected:
    // Sends the head of a request for the manifest a byte at a time, `pace` apart, and then
    // a header that never ends, until it is stopped.
    class HeadTrickle {
    public:
        HeadTrickle(jobs_test::Client& client, std::string head, std::chrono::milliseconds pace)
            : m_thread([this, &client, head = std::move(head), pace] {
                  for (std::size_t i = 0; !m_stop; ++i) {
                      client.send(i < head.size() ? head.substr(i, 1) : "a");
                      std::this_thread::sleep_for(pace);
                  }
              }) {}
        ~HeadTrickle() { stop(); }
        HeadTrickle(const HeadTrickle&) = delete;
        HeadTrickle& operator=(const HeadTrickle&) = delete;

        void stop() {
            m_stop = true;
            if (m_thread.joinable()) m_thread.join();
        }

    private:
        std::atomic<bool> m_stop = false;
        std::thread m_thread;
    };

    // A request head for the manifest whose last header goes on.
    std::string endless_head() const { return "GET " + manifest_path + " HTTP/1.1\r\nX-Slow: "; }

    // Serves the folder's update; the manifest path comes from the endpoint.
    void serve(updater::local::RequestLimits limits = {}) {
        write_manifest(entry("bundle.tar.gz"));
        auto update = LocalUpdate::load(folder().string());
        ASSERT_TRUE(update.has_value()) << update.error();
        auto served = LocalUpdate::serve(std::move(*update), limits);
        ASSERT_TRUE(served.has_value()) << served.error();
        source.emplace(std::move(*served));
        const std::string& endpoint = source->endpoint();
        const std::string origin = "http://127.0.0.1:" + std::to_string(source->address().port());
        ASSERT_TRUE(endpoint.starts_with(origin)) << endpoint;
        manifest_path = endpoint.substr(origin.size());
        bundle_path = manifest_path.substr(0, manifest_path.size() - std::string("manifest").size()) + "bundle";
    }

    std::string ask(const std::string& request) {
        jobs_test::Client client(source->address().port());
        EXPECT_TRUE(client.connected());
        return client.exchange(request);
    }

    std::optional<updater::local::LocalSource> source;
    std::string manifest_path;
    std::string bundle_path;
};

TEST_F(LocalServer, answers_the_manifest_and_the_bundle_under_a_random_path) {
    serve();
    EXPECT_EQ(manifest_path.size(), std::string("/" + std::string(48, 'x') + "/manifest").size()) << manifest_path;
    const std::string body = base::to_json_compact(Json{{"signature", signed_bundle().prehashed},
                                                        {"url", "http://127.0.0.1:" + std::to_string(source->address().port()) + bundle_path},
                                                        {"version", "1.5.0"}});
    EXPECT_EQ(ask("GET " + manifest_path + " HTTP/1.0\r\nHost: x\r\n\r\n"),
              "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                  "\r\nConnection: close\r\n\r\n" + body);
    const std::string bundle = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: 12\r\n"
                               "Connection: close\r\n\r\nbundle bytes";
    EXPECT_EQ(ask("GET " + bundle_path + " HTTP/1.1\r\n\r\n"), bundle);
    EXPECT_EQ(ask("GET " + bundle_path + " HTTP/1.1\r\n\r\n"), bundle) << "every request starts at the beginning";
    const std::string not_found = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    ASSERT_EQ(not_found.size(), 64u);
    for (const std::string& line : {"HEAD " + manifest_path, "get " + manifest_path, "GET " + manifest_path + "?a",
                                    "GET " + manifest_path + "/", std::string("GET /manifest")}) {
        EXPECT_EQ(ask(line + " HTTP/1.1\r\n\r\n"), not_found) << line;
    }
}

TEST_F(LocalServer, a_client_that_leaves_before_the_blank_line_gets_nothing_and_the_next_one_is_served) {
    serve();
    {
        jobs_test::Client early(source->address().port());
        early.send("GET " + manifest_path + " HTTP/1.1\r\n");
        early.finish_sending();
        EXPECT_EQ(early.receive_all(), "");
    }
    EXPECT_TRUE(ask("GET " + bundle_path + " HTTP/1.1\r\n\r\n").ends_with("bundle bytes"));
}

TEST_F(LocalServer, a_client_that_drips_its_head_is_cut_off_at_the_heads_deadline_and_the_next_one_is_served) {
    // Each byte comes well within the time-out of a single read; only the deadline of
    // the whole head stops the client.
    serve(updater::local::RequestLimits{.read_timeout = 10s, .write_timeout = 10s, .head_deadline = 200ms});
    jobs_test::Client dripping(source->address().port());
    ASSERT_TRUE(dripping.connected());
    HeadTrickle drip(dripping, endless_head(), 20ms);
    jobs_test::Client next(source->address().port());
    next.send("GET " + bundle_path + " HTTP/1.1\r\n\r\n");
    const bool cut_off = dripping.ends_without_reply();
    drip.stop();
    EXPECT_TRUE(cut_off) << "the dripping client still held the server after its receive time-out";
    EXPECT_TRUE(next.receive_all().ends_with("bundle bytes"));
}

// The limit for a whole request head. Measured from before the client connects, which is
// before the server accepts and starts the head's clock; the server counts whole
// milliseconds, so it may cut up to one early.
class LocalServerHeadLimit : public LocalServer {
protected:
    using Clock = std::chrono::steady_clock;

    // How long `client` stayed connected after `began`, once the server ended it without
    // a word; nothing when a byte came or the client's receive limit passed first.
    static std::optional<Clock::duration> cut_off_after(jobs_test::Client& client, Clock::time_point began) {
        if (!client.ends_without_reply()) return std::nullopt;
        return Clock::now() - began;
    }

    static constexpr auto early = 1ms;
    // How much later than its limit the server may cut a client off. The time is measured
    // from before the client connects, so beside the limit it holds the server's
    // acceptance of the connection, its wake-up at the limit and the close reaching the
    // client: a few wake-ups and system calls, which a busy machine delays by
    // milliseconds, not seconds, also under ThreadSanitizer. Five seconds leave room for
    // that many times over, still tell the five-second limit from one twice as long, and
    // end well before `bound`, the receive limit of the test's client.
    static constexpr auto late = 5s;
    // Far beyond the limits below on any machine, and far short of the time-outs that a
    // mistaken server would wait for instead.
    static constexpr auto bound = 20s;
};

TEST_F(LocalServerHeadLimit, a_client_that_trickles_its_head_is_cut_off_after_five_seconds_not_at_a_time_out) {
    // The limits as released: each byte comes well within the 2-second read time-out, so
    // only the head's 5-second limit ends the connection, long before the 30-second
    // write time-out would.
    serve();
    const auto began = Clock::now();
    jobs_test::Client trickling(source->address().port(), bound);
    ASSERT_TRUE(trickling.connected());
    HeadTrickle trickle(trickling, endless_head(), 100ms);
    const auto cut_off = cut_off_after(trickling, began);
    trickle.stop();
    ASSERT_TRUE(cut_off.has_value()) << "still connected " << bound.count() << " s after it connected";
    EXPECT_GE(*cut_off, 5s - early) << "cut off before the head's limit";
    // An elapsed time is checked against an upper bound only because a time limit is what
    // is tested here, and the bound is wide.
    EXPECT_LT(*cut_off, 5s + late) << "cut off long after the head's limit";
}

TEST_F(LocalServerHeadLimit, a_client_that_falls_silent_in_its_head_is_cut_off_at_the_limit_not_a_read_time_out_later) {
    // A short limit and time-outs that no test waits for: the read that is waiting when
    // the limit comes ends with it.
    serve(updater::local::RequestLimits{.read_timeout = 60s, .write_timeout = 60s, .head_deadline = 1s});
    const auto began = Clock::now();
    jobs_test::Client silent(source->address().port(), bound);
    ASSERT_TRUE(silent.connected());
    silent.send("GET " + manifest_path + " HTTP/1.1\r\n");
    const auto cut_off = cut_off_after(silent, began);
    ASSERT_TRUE(cut_off.has_value()) << "still connected " << bound.count() << " s after it connected";
    EXPECT_GE(*cut_off, 1s - early) << "cut off before the head's limit";
    // The server serves on: the next client is answered.
    EXPECT_TRUE(ask("GET " + bundle_path + " HTTP/1.1\r\n\r\n").ends_with("bundle bytes"));
}

TEST_F(LocalServer, dropping_the_source_stops_its_server) {
    serve();
    const auto port = source->address().port();
    source.reset();
    EXPECT_TRUE(test_support::eventually([&] { return !jobs_test::Client(port).connected(); }));
}

TEST_F(LocalServer, each_serve_has_its_own_port_and_token) {
    serve();
    const auto first = source->endpoint();
    serve();
    EXPECT_NE(source->endpoint(), first);
}

}  // namespace
}  // namespace updater_test
