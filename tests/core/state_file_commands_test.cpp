// The state-file commands as a page calls them: through the program's command table on
// the headless shell, with HOME pointed at a temporary folder.

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/commands.hpp"
#include "shell/harness.hpp"
#include "support/home.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using shell::Json;
using test_support::mode_of;
using test_support::read_file;
using test_support::write_file;

// Already in stored form, 64 lowercase hex digits, so a read can be compared with it directly.
const std::string secret = "9f8f60264a92a01d2fe69c38d4d41e0760795e47a187fcc9762d21e1f6ef75f2";

// Registers nothing but the program's handler table, so a call in these tests meets the same
// argument readers and handlers as a call from a page.
shell::Builder program_builder() {
    shell::Builder builder;
    builder.invoke_handler(lib::invoke_handler);
    return builder;
}

// Members are built in declaration order and destroyed in reverse: the folder exists before
// scoped_home takes its path, and the harness is built last and torn down first, while the folder
// is still there.
class StateFileCommands : public testing::Test {
protected:
    // Without a body the call carries an empty record, which is how the tests below get the
    // "missing required key" rejections. A body of shell::Bytes can be passed instead to try a
    // payload that has no keys.
    shell::Reply call(const std::string& command, shell::InvokeBody body = Json::object()) {
        return harness.invoke("main", command, std::move(body));
    }
    // value() throws on malformed text, so a typing error in a test's JSON fails that test instead
    // of comparing against some default.
    static Json parse(std::string_view text) { return base::parse_json_strict(text).value(); }

    test_support::TempDir home;
    test_support::ScopedHome scoped_home{home.path()};
    fs::path data = home / ".kelo";
    // The fixture is built anew for each test, so emits() starts out empty and counts just the
    // events of that test.
    shell::headless::Harness harness{program_builder()};
};

// ---- desktop configuration -------------------------------------------------------------

TEST_F(StateFileCommands, desktop_config_commands_read_save_check_and_clear) {
    EXPECT_EQ(call("get_desktop_config").value(), Json::object());
    write_file(data / "desktop.json", R"({"remoteSidecar":{"enabled":true,"url":"wss://old"},"keep":1})", 0644);

    // The notice shows because enabled is true and the url is not empty. After the clear, only
    // "keep" is left and the same check turns false.
    EXPECT_EQ(call("check_legacy_remote_sidecar").value(), parse(R"({"showNotice":true})"));
    EXPECT_EQ(call("clear_legacy_remote_sidecar").value(), Json(nullptr));
    EXPECT_EQ(read_file(data / "desktop.json"), "{\n  \"keep\": 1\n}");
    EXPECT_EQ(call("check_legacy_remote_sidecar").value(), parse(R"({"showNotice":false})"));

    // The members of the passed config are dropped: any record is stored as the two bytes {},
    // which also removes "keep".
    EXPECT_EQ(call("save_desktop_config", parse(R"({"config":{"ignored":[1,2]}})")).value(), Json(nullptr));
    EXPECT_EQ(read_file(data / "desktop.json"), "{}");
    // An empty array passes as a config without fields, whereas the string in the next test is
    // refused.
    EXPECT_EQ(call("save_desktop_config", parse(R"({"config":[]})")).value(), Json(nullptr));
}

TEST_F(StateFileCommands, save_desktop_config_refuses_a_config_that_is_not_a_record) {
    // Two different refusals: a key that is absent, and a key whose value has the wrong type. Both
    // come from reading the arguments, so the handler never runs and no file appears.
    auto missing = call("save_desktop_config");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(),
              "invalid args `config` for command `save_desktop_config`: command save_desktop_config missing required "
              "key config");
    auto wrong = call("save_desktop_config", parse(R"({"config":"x"})"));
    ASSERT_FALSE(wrong.has_value());
    EXPECT_EQ(wrong.error(),
              "invalid args `config` for command `save_desktop_config`: invalid type: string \"x\", expected struct "
              "DesktopConfig");
    EXPECT_FALSE(fs::exists(data / "desktop.json"));
}

TEST_F(StateFileCommands, legacy_check_rejects_a_damaged_file_with_its_path) {
    write_file(data / "desktop.json", "{", 0600);
    auto reply = call("check_legacy_remote_sidecar");
    ASSERT_FALSE(reply.has_value());
    // rfind with position 0 matches only at the start, so this pins the prefix with the full path
    // and leaves the parser's own detail open.
    EXPECT_EQ(reply.error().rfind("failed to parse " + (data / "desktop.json").string() + ": ", 0), 0u);
}

// ---- master secret ---------------------------------------------------------------------

TEST_F(StateFileCommands, master_secret_is_stored_normalised_and_read_back) {
    EXPECT_EQ(call("read_desktop_master_secret").value(), Json(nullptr));
    std::string upper = secret;
    // The cast to unsigned char is needed because toupper is undefined for negative values, which
    // a plain char may hold.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // 66 characters go in: a space, 64 uppercase digits and a newline. Trimming leaves 64, and the
    // file then holds them in lowercase with no newline.
    EXPECT_EQ(call("write_desktop_master_secret", Json{{"hex", " " + upper + "\n"}}).value(), Json(nullptr));
    EXPECT_EQ(read_file(data / "desktop-master-secret"), secret);
    EXPECT_EQ(mode_of(data / "desktop-master-secret"), 0600u);
    EXPECT_EQ(call("read_desktop_master_secret").value(), Json(secret));
}

TEST_F(StateFileCommands, write_desktop_master_secret_refuses_a_missing_or_mistyped_value) {
    auto missing = call("write_desktop_master_secret");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(),
              "invalid args `hex` for command `write_desktop_master_secret`: command write_desktop_master_secret "
              "missing required key hex");
    // A bytes body has no keys to look in, so it is refused with a message of its own. As with the
    // missing key, not even the data folder is created.
    auto bytes = call("write_desktop_master_secret", shell::Bytes{1, 2});
    ASSERT_FALSE(bytes.has_value());
    EXPECT_NE(bytes.error().find("but the IPC call used a bytes payload"), std::string::npos);
    EXPECT_FALSE(fs::exists(data));
}

// Whatever goes wrong, the page's rejection never carries a piece of the secret.
TEST_F(StateFileCommands, no_rejection_contains_any_part_of_the_master_secret) {
    std::vector<std::string> rejections;
    // Successful replies are skipped, so the count of seven below also proves that each of the
    // seven calls was rejected.
    auto collect = [&](const shell::Reply& reply) {
        if (!reply) rejections.push_back(reply.error());
    };
    // Three malformed inputs: 65 digits; 64 characters ending in an x; and 64 characters with a
    // space at index 20, where trimming cannot remove it.
    collect(call("write_desktop_master_secret", Json{{"hex", secret + "0"}}));
    collect(call("write_desktop_master_secret", Json{{"hex", secret.substr(1) + "x"}}));
    collect(call("write_desktop_master_secret", Json{{"hex", secret.substr(0, 20) + " " + secret.substr(21)}}));
    // The stored text is 66 characters long and ends in #, so trimming does not shorten it and the
    // read must refuse it.
    write_file(data / "desktop-master-secret", secret + "\n#", 0600);
    collect(call("read_desktop_master_secret"));
    // The byte 0xFE occurs in no valid UTF-8 text, so this read fails before the content can count
    // as a secret.
    write_file(data / "desktop-master-secret", "\xfe" + secret, 0600);
    collect(call("read_desktop_master_secret"));
    fs::remove(data / "desktop-master-secret");
    // With a directory at the path even a well-formed secret cannot be written, and the read fails
    // as well. The plain file has to be removed first, or the directory could not be created.
    fs::create_directories(data / "desktop-master-secret");
    collect(call("write_desktop_master_secret", Json{{"hex", secret}}));
    collect(call("read_desktop_master_secret"));

    ASSERT_EQ(rejections.size(), 7u);
    for (const auto& rejection : rejections) {
        // Slides an 8-character window over the 64 digits, from offset 0 to 56. Any leaked run of
        // eight or more digits contains one of these windows; shorter runs go unnoticed.
        for (std::size_t at = 0; at + 8 <= secret.size(); ++at) {
            ASSERT_EQ(rejection.find(secret.substr(at, 8)), std::string::npos) << rejection;
        }
    }
}

// ---- paired sidecars -------------------------------------------------------------------

const char* const positional_sidecar =
    R"(["0b5e5e1c-3a0d-4d8e-9f43-7f6a3e2b1c0d","Studio",{"tunnel":null},"wss://e",null,"dev-1","pk",null,"2024"])";

TEST_F(StateFileCommands, paired_sidecars_are_read_replaced_and_changed_with_one_event_per_change) {
    EXPECT_EQ(call("read_paired_sidecars").value(), parse(R"({"activeId":null,"sidecars":[]})"));
    EXPECT_FALSE(fs::exists(data));

    // Replacing the whole record stores activeId "a" although no sidecar has that id, and it sends
    // no event; only the change command below does.
    EXPECT_EQ(call("write_paired_sidecars", parse(R"({"data":{"activeId":"a","sidecars":[]}})")).value(), Json(nullptr));
    EXPECT_EQ(call("read_paired_sidecars").value(), parse(R"({"activeId":"a","sidecars":[]})"));
    EXPECT_TRUE(harness.emits().empty());

    auto changed = call("change_paired_sidecar",
                        parse(std::string(R"({"change":{"type":"upsert","sidecar":)") + positional_sidecar + "}}"));
    ASSERT_TRUE(changed.has_value()) << changed.error();
    // The sidecar was passed as an array of nine values in field order and comes back as an object
    // with named members. {"tunnel":null} becomes the routeType "tunnel", and the two null values
    // are left out. The activeId "a", which matches no listed sidecar, is now null.
    const Json expected = parse(
        R"({"activeId":null,"sidecars":[{"id":"0b5e5e1c-3a0d-4d8e-9f43-7f6a3e2b1c0d","name":"Studio",)"
        R"("routeType":"tunnel","endpoint":"wss://e","sidecarDeviceId":"dev-1","sidecarContentPubKey":"pk","pairedAt":"2024"}]})");
    EXPECT_EQ(base::to_json_compact(*changed), base::to_json_compact(expected));
    EXPECT_EQ(call("read_paired_sidecars").value(), expected);

    // Exactly one event for the one change, addressed to no particular target and carrying the
    // same record as the reply, so a listener need not read the file again.
    const auto emits = harness.emits();
    ASSERT_EQ(emits.size(), 1u);
    EXPECT_FALSE(emits[0].target.has_value());
    EXPECT_EQ(emits[0].event, "kelo:paired-sidecars-changed");
    EXPECT_EQ(base::to_json_compact(emits[0].payload), base::to_json_compact(expected));
}

TEST_F(StateFileCommands, a_change_the_reader_refuses_never_reaches_the_handler) {
    write_file(data / "desktop-paired-sidecars.json", R"({"activeId":"kept","sidecars":[]})", 0600);
    auto reply = call("change_paired_sidecar", parse(R"({"change":{"type":"rename","id":"x"}})"));
    ASSERT_FALSE(reply.has_value());
    EXPECT_EQ(reply.error(), "invalid args `change` for command `change_paired_sidecar`: missing field `name`");
    // Variant names are case-sensitive: "Remove" is unknown although "remove" exists.
    auto unknown = call("change_paired_sidecar", parse(R"({"change":{"type":"Remove","id":"x"}})"));
    ASSERT_FALSE(unknown.has_value());
    EXPECT_EQ(unknown.error(),
              "invalid args `change` for command `change_paired_sidecar`: unknown variant `Remove`, expected one of "
              "`upsert`, `rename`, `remove`, `touch`");
    // The file is compared byte for byte, so even a rewrite with equal meaning but other
    // formatting would fail here.
    EXPECT_EQ(read_file(data / "desktop-paired-sidecars.json"), R"({"activeId":"kept","sidecars":[]})");
    EXPECT_TRUE(harness.emits().empty());
}

TEST_F(StateFileCommands, a_failing_change_rejects_with_its_message_and_sends_nothing) {
    // This change is well formed and reaches the handler, which finds no such id in the empty
    // list. The failure must come before both the save and the event.
    auto reply = call("change_paired_sidecar", parse(R"({"change":{"type":"touch","id":"nobody","at":"t"}})"));
    ASSERT_FALSE(reply.has_value());
    EXPECT_EQ(reply.error(), "Remote sidecar not found");
    EXPECT_TRUE(harness.emits().empty());
    EXPECT_FALSE(fs::exists(data / "desktop-paired-sidecars.json"));
}

TEST_F(StateFileCommands, read_paired_sidecars_runs_with_a_bytes_body_while_write_refuses_it) {
    // The read command takes no arguments, so the form of the body does not matter to it; the
    // write command has to find "data" and cannot do so in bytes.
    EXPECT_EQ(call("read_paired_sidecars", shell::Bytes{7}).value(), parse(R"({"activeId":null,"sidecars":[]})"));
    auto write = call("write_paired_sidecars", shell::Bytes{7});
    ASSERT_FALSE(write.has_value());
    EXPECT_EQ(write.error(),
              "invalid args `data` for command `write_paired_sidecars`: command write_paired_sidecars expected a value "
              "for key data but the IPC call used a bytes payload");
}

}  // namespace
