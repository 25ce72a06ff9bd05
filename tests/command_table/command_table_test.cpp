#include "command_table/command_table.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <mutex>
#include <optional>
#include <sstream>
#include <new>
#include <stdexcept>
#include <thread>

#include "lib/commands.hpp"
#include "platform/accessibility.hpp"
#include "shell/harness.hpp"

namespace {

using namespace command_table;
using shell::Json;
using shell::headless::Harness;

// Serves both as the record of what sync_voice_state received and as the state type that
// needs_state asks for.
struct Flags {
    bool recording = false;
    bool processing = false;
};

struct Geometry {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // Lets the table decode this type from a keyed argument, with failure given as text. Only x
    // and y are read and required, so an object with just those two is accepted and width and
    // height stay 0.
    static std::expected<Geometry, std::string> from_json(const Json& value) {
        if (!value.is_object()) return std::unexpected("invalid type: " + describe(value) + ", expected struct Geometry");
        Geometry g;
        // Stops at the first field that is missing or has the wrong type; x is looked at before y.
        for (auto [name, target] : {std::pair{"x", &g.x}, std::pair{"y", &g.y}}) {
            if (!value.contains(name)) return std::unexpected(std::string("missing field `") + name + "`");
            auto v = Decode<std::int32_t>::from(value.at(name));
            if (!v) return std::unexpected(v.error());
            *target = *v;
        }
        return g;
    }
};

// A table shaped like the program's: handlers record what they saw.
class CommandTableTest : public testing::Test {
protected:
    CommandTableTest() {
        // The extractors after the handler supply its parameters in the same order: the app comes
        // from the call itself, the two booleans from the JSON body by key.
        table.add("sync_voice_state", Runs::Within,
                  [this](shell::App, bool recording, bool processing) {
                      flags.recording = recording;
                      flags.processing = processing;
                  },
                  app(), key<bool>("recording"), key<bool>("processing"));
        // An error returned by the handler becomes the rejection as it stands, without the prefix
        // that argument errors get.
        table.add("hide_notch_window", Runs::Within,
                  [](shell::App, shell::Window window, std::uint64_t id) -> std::expected<void, std::string> {
                      // Decides by the label of the calling window, which the page cannot set
                      // through its arguments.
                      if (window.label() != "notch") return std::unexpected(std::string("Only the notch can dismiss itself"));
                      (void)id;
                      return {};
                  },
                  app(), window(), key<std::uint64_t>("presentationId"));
        table.add("echo_id", Runs::Within, [](std::uint64_t id) { return id; }, key<std::uint64_t>("presentationId"));
        table.add("open_workbench_window", Runs::Task,
                  [this](shell::Window window, std::string id, std::optional<Geometry> geometry) {
                      // Tasks run on several workers at once.
                      std::lock_guard lock(task_mutex);
                      task_thread = std::this_thread::get_id();
                      return Json{{"label", window.label()}, {"id", id}, {"hasGeometry", geometry.has_value()}};
                  },
                  window(), key<std::string>("workbenchId"), key<std::optional<Geometry>>("geometry"));
        table.add("read_list", Runs::Within, [](std::vector<std::string> ids) { return ids.size(); },
                  key<std::vector<std::string>>("ids"));
        table.add("no_args", Runs::Within, [] { return true; });
        table.add("needs_state", Runs::Within, [](std::shared_ptr<Flags> f) { return f->recording; }, state<Flags>());
        // Throws one of two exception types on request, to show that neither escapes from the
        // worker thread.
        table.add("throwing_task", Runs::Task, [](bool allocate) -> bool {
                      if (allocate) throw std::bad_alloc();
                      throw std::runtime_error("task broke");
                  },
                  key<bool>("allocate"));
        shell::Builder builder;
        // The lambda keeps a pointer to this fixture, so the table must stay in place for as long
        // as the harness can dispatch.
        builder.invoke_handler([this](shell::App a, shell::InvokeRequest& r) { return table.dispatch(a, r); });
        harness.emplace(std::move(builder));
    }

    // Sends one command as the window with the given label and returns its reply. The default
    // label is main, which hide_notch_window refuses.
    shell::Reply call(const std::string& command, shell::InvokeBody body, const std::string& label = "main") {
        return harness->invoke(label, command, std::move(body));
    }

    CommandTable table;
    Flags flags;
    std::mutex task_mutex;
    std::thread::id task_thread;  // the worker of the last task; guarded by task_mutex
    // Declared last so that it is destroyed first, while the table, flags and mutex its handlers
    // use still exist. It is optional because the builder has to be set up before the harness can
    // be made.
    std::optional<Harness> harness;
};

TEST_F(CommandTableTest, names_match_exactly_and_case_sensitively) {
    // Near misses: another case, one letter short, one letter too many and a trailing space.
    for (const char* name : {"Sync_voice_state", "sync_voice_stat", "sync_voice_statee", "no_args "}) {
        auto reply = call(name, Json::object());
        ASSERT_FALSE(reply.has_value());
        EXPECT_EQ(reply.error(), std::string("Command ") + name + " not found");
    }
}

struct RejectCase {
    const char* command;
    const char* body;
    const char* error;
};

// Uses WithParamInterface because the fixture already derives from testing::Test; TestWithParam
// would bring in a second copy of that base.
class CommandTableRejects : public CommandTableTest, public testing::WithParamInterface<RejectCase> {};

TEST_P(CommandTableRejects, with_the_exact_text) {
    auto reply = call(GetParam().command, Json::parse(GetParam().body));
    ASSERT_FALSE(reply.has_value());
    EXPECT_EQ(reply.error(), GetParam().error);
}

// Arguments decode from left to right and the first failure is the one reported: an array body has
// neither key, and the error names recording. A key that is present but null is a type error, not
// a missing key. In the last case decoding succeeds and the handler itself refuses.
INSTANTIATE_TEST_SUITE_P(
    Cases, CommandTableRejects,
    testing::Values(
        RejectCase{"sync_voice_state", R"({"recording": true})",
                   "invalid args `processing` for command `sync_voice_state`: command sync_voice_state missing required key processing"},
        RejectCase{"sync_voice_state", R"({"recording": null, "processing": true})",
                   "invalid args `recording` for command `sync_voice_state`: invalid type: null, expected a boolean"},
        RejectCase{"sync_voice_state", R"([true, false])",
                   "invalid args `recording` for command `sync_voice_state`: command sync_voice_state missing required key recording"},
        RejectCase{"echo_id", R"({"presentationId": -1})",
                   "invalid args `presentationId` for command `echo_id`: invalid type: integer `-1`, expected u64"},
        RejectCase{"echo_id", R"({"presentationId": 1.5})",
                   "invalid args `presentationId` for command `echo_id`: invalid type: floating point `1.5`, expected u64"},
        RejectCase{"echo_id", R"({"presentationId": "7"})",
                   "invalid args `presentationId` for command `echo_id`: invalid type: string \"7\", expected u64"},
        RejectCase{"read_list", R"({"ids": ["a", 2]})",
                   "invalid args `ids` for command `read_list`: invalid type: integer `2`, expected a string"},
        RejectCase{"hide_notch_window", R"({"presentationId": 1})", "Only the notch can dismiss itself"}));

TEST_F(CommandTableTest, a_rejected_call_runs_no_handler) {
    ASSERT_FALSE(call("sync_voice_state", Json{{"recording", true}}).has_value());
    // The recording argument was valid on its own, but the handler runs only once all arguments
    // have decoded. The full call below shows that the flag does change when it runs.
    EXPECT_FALSE(flags.recording);
    ASSERT_TRUE(call("sync_voice_state", Json{{"recording", true}, {"processing", false}}).has_value());
    EXPECT_TRUE(flags.recording);
}

TEST_F(CommandTableTest, unsigned_arguments_take_zero_and_the_largest_value) {
    // The largest value, 18446744073709551615, fits neither a signed 64-bit integer nor a double
    // exactly, so it survives only if it stays unsigned all the way there and back.
    for (std::uint64_t v : {std::uint64_t{0}, std::numeric_limits<std::uint64_t>::max()}) {
        auto reply = call("echo_id", Json{{"presentationId", v}});
        ASSERT_TRUE(reply.has_value()) << reply.error();
        EXPECT_EQ(reply->get<std::uint64_t>(), v);
    }
}

TEST_F(CommandTableTest, whole_numbers_held_as_signed_values_decode_to_unsigned_arguments) {
    // A body built in code holds 7 as a signed number; the JSON reader would hold it unsigned.
    EXPECT_EQ(call("echo_id", Json{{"presentationId", 7}}).value(), 7u);
    EXPECT_EQ(call("echo_id", Json{{"presentationId", std::int64_t{0}}}).value(), 0u);
}

TEST_F(CommandTableTest, an_exception_in_a_task_rejects_its_request_and_later_tasks_still_run) {
    for (const auto& [allocate, rejection] :
         {std::pair{true, "internal error: std::bad_alloc"}, std::pair{false, "internal error: task broke"}}) {
        // Captured only to keep anything the failing task logs out of the test output; the text is
        // not checked.
        testing::internal::CaptureStderr();
        auto reply = call("throwing_task", Json{{"allocate", allocate}});
        testing::internal::GetCapturedStderr();
        ASSERT_FALSE(reply.has_value());
        EXPECT_EQ(reply.error(), rejection);
        // Another task has to complete after the exception, so a worker that died from it or
        // stayed blocked would show here.
        EXPECT_TRUE(call("open_workbench_window", Json{{"workbenchId", "w"}}).has_value());
    }
}

TEST_F(CommandTableTest, extra_keys_are_ignored_and_handlers_without_result_reply_null) {
    EXPECT_EQ(call("no_args", Json{{"x", 1}}).value(), true);
    // A handler that returns void still answers, with JSON null.
    EXPECT_EQ(call("sync_voice_state", Json{{"recording", false}, {"processing", true}, {"more", 1}}).value(), nullptr);
}

TEST_F(CommandTableTest, raw_byte_bodies_work_only_without_keyed_arguments) {
    // The command reads no keys, so the kind of body does not matter to it.
    EXPECT_EQ(call("no_args", shell::Bytes{1, 2, 3}).value(), true);
    auto reply = call("echo_id", shell::Bytes{1});
    ASSERT_FALSE(reply.has_value());
    EXPECT_EQ(reply.error(),
              "invalid args `presentationId` for command `echo_id`: command echo_id expected a value for key "
              "presentationId but the IPC call used a bytes payload");
    // The required workbenchId comes before the optional geometry, so it is the key named in the
    // error.
    auto optional_too = call("open_workbench_window", shell::Bytes{});
    EXPECT_EQ(optional_too.error(),
              "invalid args `workbenchId` for command `open_workbench_window`: command open_workbench_window expected "
              "a value for key workbenchId but the IPC call used a bytes payload");
}

TEST_F(CommandTableTest, byte_arguments_are_named_for_the_bridge_and_decode_from_bytes_or_arrays_alike) {
    CommandTable bytes_table;
    bytes_table.add("count", Runs::Within, [](std::string, std::vector<std::uint8_t> bytes) { return bytes.size(); },
                    key<std::string>("id"), key<std::vector<std::uint8_t>>("bytes"));
    bytes_table.add("list", Runs::Within, [](std::vector<std::string> ids) { return ids.size(); },
                    key<std::vector<std::string>>("ids"));
    // The map leads from a command to the key of its byte argument. The list command is absent
    // because its vector holds strings.
    EXPECT_EQ(bytes_table.byte_array_arguments(), (std::unordered_map<std::string, std::string>{{"count", "bytes"}}));

    using Bytes = Decode<std::vector<std::uint8_t>>;
    // The same bytes may come as a JSON binary value or as an array of numbers, and both must give
    // the same vector.
    EXPECT_EQ(Bytes::from(Json::binary({1, 2, 255})).value(), (std::vector<std::uint8_t>{1, 2, 255}));
    EXPECT_EQ(Bytes::from(Json::array({1, 2, 255})).value(), (std::vector<std::uint8_t>{1, 2, 255}));
    // 255 is the largest value of a byte; 256 must be refused and not wrap to 0.
    EXPECT_EQ(Bytes::from(Json::array({1, 256})).error(), "invalid value: integer `256`, expected u8");
}

TEST_F(CommandTableTest, task_commands_run_off_the_main_thread_and_take_absent_optionals) {
    std::thread::id main_id;
    // Asks the harness's main thread for its id, since the thread running the test is a different
    // one.
    harness->on_main([&] { main_id = std::this_thread::get_id(); });
    // A key that is left out and a key set to null both give an empty optional.
    for (const char* body : {R"({"workbenchId": "w1"})", R"({"workbenchId": "w1", "geometry": null})"}) {
        auto reply = call("open_workbench_window", Json::parse(body), "workbench-x");
        ASSERT_TRUE(reply.has_value()) << reply.error();
        EXPECT_EQ((*reply)["hasGeometry"], false);
        EXPECT_EQ((*reply)["label"], "workbench-x");
    }
    {
        // The block ends the lock before the next call. That call waits for a task that takes the
        // same mutex, so holding it any longer would deadlock.
        std::lock_guard lock(task_mutex);
        EXPECT_NE(task_thread, main_id);
    }
    // A geometry without width and height is enough, since its decoder asks only for x and y.
    auto with = call("open_workbench_window", Json::parse(R"({"workbenchId": "w1", "geometry": {"x": 1, "y": 2}})"));
    EXPECT_EQ((*with)["hasGeometry"], true);
}

TEST_F(CommandTableTest, every_request_gets_exactly_one_reply_even_when_tasks_finish_out_of_order) {
    std::vector<std::future<shell::Reply>> futures;
    std::vector<std::shared_ptr<std::atomic<int>>> counters;
    // Odd numbers start tasks and even ones name an unknown command, so 25 slow replies mix with
    // 25 immediate refusals.
    for (int i = 0; i < 50; ++i) {
        counters.push_back(std::make_shared<std::atomic<int>>(0));
        const char* command = i % 2 ? "open_workbench_window" : "nope";
        // The harness counts replies in the shared counter. The future alone could not show a
        // second reply, since it is fulfilled only once.
        futures.push_back(harness->invoke_async("main", command, Json{{"workbenchId", std::to_string(i)}},
                                                std::nullopt, counters.back()));
    }
    for (auto& f : futures) f.wait();
    // Gives the main thread one more turn after the last future is ready, so that a surplus reply
    // waiting there can still be counted.
    harness->on_main([] {});
    for (auto& c : counters) EXPECT_EQ(c->load(), 1);
}

TEST_F(CommandTableTest, injected_states_that_are_missing_reject_the_call) {
    auto reply = call("needs_state", Json::object());
    ASSERT_FALSE(reply.has_value());
    // The state is added after the command was registered and after a failed call, so it has to be
    // looked up at each call and not when the table is built.
    harness->app().manage(std::make_shared<Flags>(Flags{true, false}));
    EXPECT_EQ(call("needs_state", Json::object()).value(), true);
}

// The program's own table.
class ProgramCommands : public testing::Test {
protected:
    ProgramCommands() {
        accessibility = std::make_shared<platform::HeadlessAccessibility>();
        platform::set_accessibility(accessibility);
        shell::Builder builder;
        builder.invoke_handler(lib::invoke_handler);
        harness.emplace(std::move(builder));
    }
    // The setting is global to the process and would otherwise carry over into later tests. This
    // body runs before the members are destroyed.
    ~ProgramCommands() override { platform::set_accessibility(nullptr); }

    std::shared_ptr<platform::HeadlessAccessibility> accessibility;
    std::optional<Harness> harness;
};

TEST_F(ProgramCommands, cpu_supports_avx2_replies_the_same_boolean_each_time) {
    // The command takes no arguments, so it ignores an unknown key here and accepts a raw byte
    // body below.
    auto first = harness->invoke("main", "cpu_supports_avx2", Json{{"x", 1}});
    ASSERT_TRUE(first.has_value());
    ASSERT_TRUE(first->is_boolean());
    EXPECT_EQ(harness->invoke("main", "cpu_supports_avx2", shell::Bytes{}).value(), *first);
}

// The kernel lists "avx2" among a processor's flags only when the processor has it and
// the system saves its registers, which is what the command checks too.
TEST_F(ProgramCommands, cpu_supports_avx2_agrees_with_the_flags_the_kernel_reports) {
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line;
    // Stays empty when there is no flags line, as on processors of other families; the test is
    // then skipped, which differs from a list without avx2.
    std::optional<bool> listed;
    while (std::getline(cpuinfo, line)) {
        if (!line.starts_with("flags")) continue;
        // Reads the words after the colon. Without a colon, npos + 1 wraps to 0 and the whole line
        // is read.
        std::istringstream words(line.substr(line.find(':') + 1));
        listed = false;
        // Compares whole words, so a longer flag that merely contains the name does not count.
        for (std::string word; words >> word;) listed = *listed || word == "avx2";
        // The first processor's list is enough; the file repeats the line for each one.
        break;
    }
    if (!listed) GTEST_SKIP() << "no processor flags in /proc/cpuinfo";
    EXPECT_EQ(harness->invoke("main", "cpu_supports_avx2").value(), *listed);
}

TEST_F(ProgramCommands, accessibility_request_prompts_only_when_not_trusted) {
    EXPECT_EQ(harness->invoke("main", "check_accessibility_permission").value(), false);
    EXPECT_EQ(harness->invoke("main", "request_accessibility_permission").value(), false);
    // One prompt after a check and a request: checking must not prompt, and requesting does so
    // while trust is missing.
    EXPECT_EQ(accessibility->prompts(), 1);
    accessibility->set_trusted(true);
    EXPECT_EQ(harness->invoke("main", "request_accessibility_permission").value(), true);
    EXPECT_EQ(harness->invoke("main", "check_accessibility_permission").value(), true);
    // Still one, because a request made once trust is granted only reports it.
    EXPECT_EQ(accessibility->prompts(), 1);
}

TEST_F(ProgramCommands, own_commands_are_refused_to_foreign_pages) {
    // The last argument is the origin of the calling page. The refusal must come even though the
    // command exists and the window is the same main window as before.
    auto reply = harness->invoke("main", "cpu_supports_avx2", Json::object(), "https://example.com");
    EXPECT_EQ(reply.error(), "Command cpu_supports_avx2 not allowed by ACL");
}

}  // namespace
