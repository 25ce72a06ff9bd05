// Labels, session keys and page URLs of secondary windows, and their two parsers.

#include "window_targets/target.hpp"

#include <gtest/gtest.h>

#include <random>

#include "support/case_name.hpp"

namespace workbench::target {
namespace {

// Lower-case hex digits in groups of 8, 4, 4, 4 and 12, which makes 36 bytes with dashes at
// offsets 8, 13, 18 and 23. Several malformed sidecar rows below cut or lengthen this text.
const std::string uuid = "0a1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b4c5d";
// The longest workbench id that the labels table accepts. The parentheses matter: with braces the
// string would hold two characters, the one with code 64 and 'a', instead of 64 letters.
const std::string id64(64, 'a');

// Which ids are set tells the kind: a workbench alone is local, a sidecar alone is the remote
// window itself, and both together are a workbench on that sidecar.
struct Expected {
    std::optional<std::string> sidecar;
    std::optional<std::string> workbench;
};

struct Case {
    std::string name;
    std::string text;
    std::optional<Expected> target;  // none: names no secondary window
};

void expect_target(const std::optional<Target>& parsed, const std::optional<Expected>& expected) {
    // Leaves this helper when one side is empty and the other is not, so the dereferences below
    // happen with both set. If both are empty, the text was refused as expected and nothing is
    // left to compare.
    ASSERT_EQ(parsed.has_value(), expected.has_value());
    if (!parsed) return;
    EXPECT_EQ(parsed->sidecar(), expected->sidecar);
    EXPECT_EQ(parsed->workbench(), expected->workbench);
}

// A remote label splits at fixed offsets: 7 bytes of "remote-", then 36 of the sidecar id, then
// either nothing or "-workbench-" and an id. The row with a moved dash keeps the 36 bytes, so it
// tests the dash positions and not the length.
const std::vector<Case> labels = {
    {"workbench_with_a_one_letter_id", "workbench-a", Expected{std::nullopt, "a"}},
    {"workbench_with_digits_dots_underscores_dashes", "workbench-9a._-z", Expected{std::nullopt, "9a._-z"}},
    {"workbench_with_a_64_byte_id", "workbench-" + id64, Expected{std::nullopt, id64}},
    {"workbench_with_a_65_byte_id", "workbench-" + id64 + "a", std::nullopt},
    {"workbench_without_an_id", "workbench-", std::nullopt},
    {"workbench_id_with_an_uppercase_letter", "workbench-aB", std::nullopt},
    {"workbench_id_beginning_with_a_dot", "workbench-.a", std::nullopt},
    {"workbench_id_beginning_with_a_dash", "workbench--a", std::nullopt},
    {"workbench_id_with_a_colon", "workbench-a:b", std::nullopt},
    {"workbench_id_with_a_slash", "workbench-a/b", std::nullopt},
    {"workbench_id_outside_ascii", "workbench-\xC3\xA9", std::nullopt},
    {"remote_sidecar", "remote-" + uuid, Expected{uuid, std::nullopt}},
    {"remote_sidecar_with_an_uppercase_digit", "remote-0A1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b4c5d", std::nullopt},
    {"remote_sidecar_of_35_bytes", "remote-" + uuid.substr(1), std::nullopt},
    {"remote_sidecar_of_37_bytes", "remote-" + uuid + "0", std::nullopt},
    {"remote_sidecar_with_a_dash_moved", "remote-0a1b2c3d4-e5f-6a7b-8c9d-0e1f2a3b4c5d", std::nullopt},
    {"remote_sidecar_with_a_letter_beyond_f", "remote-0a1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b4c5g", std::nullopt},
    {"remote_workbench", "remote-" + uuid + "-workbench-w1", Expected{uuid, "w1"}},
    {"remote_workbench_without_an_id", "remote-" + uuid + "-workbench-", std::nullopt},
    {"remote_sidecar_followed_by_something_else", "remote-" + uuid + "-space-w1", std::nullopt},
    {"remote_workbench_with_an_invalid_id", "remote-" + uuid + "-workbench-W1", std::nullopt},
    {"remote_workbench_id_with_a_colon", "remote-" + uuid + "-workbench-a:b", std::nullopt},
    {"main", "main", std::nullopt},
    {"notch", "notch", std::nullopt},
    {"bare_remote", "remote-", std::nullopt},
    {"short", "remote", std::nullopt},
    {"empty", "", std::nullopt},
};

// Text without the prefix "remote:" is taken whole as a workbench id, so "workbench-w1" is a local
// workbench of that full name here, while as a label it gives the id "w1". Labels and keys are
// therefore not interchangeable. After the prefix, the colon before the workbench id has to stand
// at offset 36: a sidecar cut to 35 bytes moves it to 35 and the key is refused.
const std::vector<Case> keys = {
    {"workbench_id", "w1", Expected{std::nullopt, "w1"}},
    {"bare_remote_is_a_workbench_id", "remote", Expected{std::nullopt, "remote"}},
    {"remote_sidecar", "remote:" + uuid, Expected{uuid, std::nullopt}},
    {"remote_workbench", "remote:" + uuid + ":w1", Expected{uuid, "w1"}},
    {"remote_workbench_without_an_id", "remote:" + uuid + ":", std::nullopt},
    {"first_colon_not_at_position_36", "remote:" + uuid.substr(0, 35) + ":w1", std::nullopt},
    {"remote_with_an_uppercase_sidecar", "remote:0A1B2C3D-4E5F-6A7B-8C9D-0E1F2A3B4C5D", std::nullopt},
    {"remote_workbench_with_a_second_colon", "remote:" + uuid + ":w1:x", std::nullopt},
    {"remote_without_a_sidecar", "remote:", std::nullopt},
    {"workbench_id_with_an_uppercase_letter", "Space", std::nullopt},
    {"label_is_no_key", "workbench-w1", Expected{std::nullopt, "workbench-w1"}},
    {"main_is_a_workbench_id", "main", Expected{std::nullopt, "main"}},
    {"empty", "", std::nullopt},
};

// GoogleTest finds this through argument-dependent lookup, so it has to stay in the namespace of
// Case.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class Labels : public ::testing::TestWithParam<Case> {};
TEST_P(Labels, parse_to_their_target) { expect_target(Target::from_label(GetParam().text), GetParam().target); }
INSTANTIATE_TEST_SUITE_P(Target, Labels, ::testing::ValuesIn(labels), test_support::case_name);

class Keys : public ::testing::TestWithParam<Case> {};
TEST_P(Keys, parse_to_their_target) { expect_target(Target::from_key(GetParam().text), GetParam().target); }
INSTANTIATE_TEST_SUITE_P(Target, Keys, ::testing::ValuesIn(keys), test_support::case_name);

TEST(Target, the_three_kinds_give_their_label_key_and_url) {
    const auto local = Target::local_workbench("w1");
    ASSERT_TRUE(local);
    EXPECT_EQ(local->label(), "workbench-w1");
    EXPECT_EQ(local->key(), "w1");
    EXPECT_EQ(local->url(), "index.html?workbench=w1");

    const auto sidecar = Target::remote_sidecar(uuid);
    ASSERT_TRUE(sidecar);
    EXPECT_EQ(sidecar->label(), "remote-" + uuid);
    EXPECT_EQ(sidecar->key(), "remote:" + uuid);
    EXPECT_EQ(sidecar->url(), "index.html?sidecar=" + uuid);

    const auto remote = Target::remote_workbench(uuid, "w1");
    ASSERT_TRUE(remote);
    EXPECT_EQ(remote->label(), "remote-" + uuid + "-workbench-w1");
    EXPECT_EQ(remote->key(), "remote:" + uuid + ":w1");
    EXPECT_EQ(remote->url(), "index.html?sidecar=" + uuid + "&workbench=w1");
}

// In the last two calls one argument is valid and the other is not, which shows that both ids are
// checked. The characters '?' and '=' have a meaning in the query string that url() builds.
TEST(Target, factories_refuse_ids_that_break_their_rule) {
    EXPECT_FALSE(Target::local_workbench(""));
    EXPECT_FALSE(Target::local_workbench("a?b"));
    EXPECT_FALSE(Target::remote_sidecar("not-a-uuid"));
    EXPECT_FALSE(Target::remote_workbench(uuid, "a=b"));
    EXPECT_FALSE(Target::remote_workbench("x", "w1"));
}

// Valid ids of every length and alphabet, so that every valid target is tried.
std::string random_workbench_id(std::mt19937& random) {
    static const std::string first = "abcdefghijklmnopqrstuvwxyz0123456789";
    // Ids that begin with a dot or a dash are refused, so these marks join the alphabet from the
    // second byte on.
    static const std::string rest = first + "._-";
    std::string id(1, first[std::uniform_int_distribution<std::size_t>(0, first.size() - 1)(random)]);
    // The id already has one character, so a length of 1 skips the loop and 64 adds 63 more. Both
    // bounds of the distribution are inclusive, hence size() - 1 for the indices.
    const auto length = std::uniform_int_distribution<std::size_t>(1, 64)(random);
    while (id.size() < length) id += rest[std::uniform_int_distribution<std::size_t>(0, rest.size() - 1)(random)];
    return id;
}

std::string random_sidecar_id(std::mt19937& random) {
    static const std::string hex = "0123456789abcdef";
    std::string id;
    for (std::size_t i = 0; i < 36; ++i) {
        id += (i == 8 || i == 13 || i == 18 || i == 23) ? '-' : hex[std::uniform_int_distribution<std::size_t>(0, 15)(random)];
    }
    return id;
}

// The fixed seed makes a failure repeatable, and 3000 rounds taken modulo 3 give 1000 targets of
// each kind.
TEST(Target, every_valid_target_round_trips_through_its_label_and_its_key) {
    std::mt19937 random(42);
    for (int i = 0; i < 3000; ++i) {
        std::optional<Target> target;
        switch (i % 3) {
        case 0: target = Target::local_workbench(random_workbench_id(random)); break;
        case 1: target = Target::remote_sidecar(random_sidecar_id(random)); break;
        // C++ leaves open which of the two arguments is drawn first, so the ids can differ between
        // compilers; they are valid in either order.
        default: target = Target::remote_workbench(random_sidecar_id(random), random_workbench_id(random)); break;
        }
        ASSERT_TRUE(target);
        // Both sides are optionals, so a label that fails to parse compares unequal to the set
        // target instead of being dereferenced.
        EXPECT_EQ(Target::from_label(target->label()), target) << target->label();
        EXPECT_EQ(Target::from_key(target->key()), target) << target->key();
    }
}

}  // namespace
}  // namespace workbench::target
