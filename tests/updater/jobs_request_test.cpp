/*
 * Checks how read_envelope() turns one line of text into a token and a command. Accepted lines are
 * compared through describe(), which flattens the request into text, so that a case can state its
 * whole result in one string; for refused lines the lack of a value is enough. Together the cases
 * draw the border: a single document with known keys, none given twice, each of the right type, in
 * whatever order. Whether a token, id or channel makes sense is not judged at this stage.
 */
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "support/case_name.hpp"
#include "updater/jobs/request.hpp"
#include "updater_fixture.hpp"

namespace {

using updater_test::PrintTo;  // cases print as their names
using updater::jobs::read_envelope;
using updater::jobs::Request;

// The request as one line of text, for comparing what was read.
std::string describe(const Request& request) {
    // The quotes keep an empty text apart from a missing one: the first prints as '' and the
    // second as absent. They also make spaces at either end visible.
    const auto optional = [](const std::optional<std::string>& text) { return text ? "'" + *text + "'" : "absent"; };
    return std::visit(
        [&](const auto& command) -> std::string {
            using Command = std::decay_t<decltype(command)>;
            // if constexpr compiles just the matching branch for each kind of command, so a branch
            // may name fields that the other kinds lack.
            if constexpr (std::is_same_v<Command, Request::Status>) {
                return "status";
            } else if constexpr (std::is_same_v<Command, Request::Submit>) {
                return "submit id='" + command.id + "' channel='" + command.channel +
                       "' version=" + optional(command.version) + " from=" + optional(command.from);
            } else if constexpr (std::is_same_v<Command, Request::Install>) {
                return "install id='" + command.id + "'";
            } else {
                // The last branch takes whatever is left, today the healthy command. A further
                // kind of command needs its own branch above, or it would be printed as healthy if
                // it has a version and fail to compile if it has none.
                return "healthy version='" + command.version + "'";
            }
        },
        request.command);
}

struct Accepted {
    std::string name;
    // Passed on as it stands: some cases end in a line feed and others do not, and both must be
    // read.
    std::string line;
    std::string token;
    std::string request;  // as describe() writes it
};

class RequestReading : public ::testing::TestWithParam<Accepted> {};

TEST_P(RequestReading, reads_the_token_and_the_command) {
    const auto envelope = read_envelope(GetParam().line);
    // An assertion that ends the test here, because the next lines reach into the value.
    ASSERT_TRUE(envelope.has_value()) << envelope.error();
    EXPECT_EQ(envelope->token, GetParam().token);
    EXPECT_EQ(describe(envelope->request), GetParam().request);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RequestReading,
    ::testing::Values(
        Accepted{"status", R"({"token":"t","request":{"command":"status"}})" "\n", "t", "status"},
        Accepted{"request_before_token", R"({"request":{"command":"status"},"token":"t"})", "t", "status"},
        Accepted{"keys_before_the_command", R"({"token":"t","request":{"id":"j","channel":"beta","command":"submit"}})",
                 "t", "submit id='j' channel='beta' version=absent from=absent"},
        Accepted{"submit_with_version_and_null_from",
                 R"({"token":"t","request":{"command":"submit","id":"j","channel":" stable ","version":"1.5.0","from":null}})",
                 "t", "submit id='j' channel=' stable ' version='1.5.0' from=absent"},
        Accepted{"submit_with_from", R"({"token":"t","request":{"command":"submit","id":"j","channel":"alpha","from":"/u"}})",
                 "t", "submit id='j' channel='alpha' version=absent from='/u'"},
        Accepted{"install", R"({"token":"t","request":{"command":"install","id":"job-1"}})", "t", "install id='job-1'"},
        Accepted{"healthy", R"({"token":"t","request":{"command":"healthy","version":"1.4.0"}})", "t",
                 "healthy version='1.4.0'"},
        Accepted{"white_space_around_and_between_tokens",
                 " \t{ \"token\" : \"t\" ,\r\n \"request\" : { \"command\" : \"install\" , \"id\" : \"\" } } \r\n", "t",
                 "install id=''"},
        Accepted{"escapes_unescaped", R"({"token":"\u0074","request":{"command":"healthy","version":"\u00fc\n"}})", "t",
                 "healthy version='ü\n'"},
        Accepted{"empty_token", R"({"token":"","request":{"command":"status"}})", "", "status"}),
    test_support::case_name);

// No error text is kept here, so these cases pin that a line is refused, not what is said about
// it.
struct Refused {
    std::string name;
    std::string line;
};

class RequestRefusal : public ::testing::TestWithParam<Refused> {};

TEST_P(RequestRefusal, refuses_the_whole_document) {
    const auto envelope = read_envelope(GetParam().line);
    // The part after << is evaluated just when the expectation fails, which means a request was
    // read, so reaching into the envelope is valid there.
    EXPECT_FALSE(envelope.has_value()) << describe(envelope->request);
}

// The cases go from broken documents through the envelope and the command name to the keys of each
// command. An extra key is refused even if another command knows it, as with an id beside status.
// Null stands for absent in the optional from, but is refused for token, command, an install's id
// and the version of healthy. Key names and command names are matched with their case, so ID and
// Status fail. In the last case 0xC3 opens a two-byte UTF-8 character, but a quote follows instead
// of its second byte.
INSTANTIATE_TEST_SUITE_P(
    Cases, RequestRefusal,
    ::testing::Values(
        Refused{"empty", ""}, Refused{"lone_line_feed", "\n"}, Refused{"not_json", "status\n"},
        Refused{"array", R"(["t",{"command":"status"}])"}, Refused{"string", R"("status")"},
        Refused{"text_after_the_document", R"({"token":"t","request":{"command":"status"}}x)"},
        Refused{"second_document", R"({"token":"t","request":{"command":"status"}}{})"},
        Refused{"no_token", R"({"request":{"command":"status"}})"},
        Refused{"no_request", R"({"token":"t"})"},
        Refused{"token_twice", R"({"token":"t","token":"t","request":{"command":"status"}})"},
        Refused{"request_twice", R"({"token":"t","request":{"command":"status"},"request":{"command":"status"}})"},
        Refused{"token_as_a_number", R"({"token":7,"request":{"command":"status"}})"},
        Refused{"token_null", R"({"token":null,"request":{"command":"status"}})"},
        Refused{"extra_envelope_key", R"({"token":"t","request":{"command":"status"},"id":"x"})"},
        Refused{"request_as_a_string", R"({"token":"t","request":"status"})"},
        Refused{"request_as_an_array", R"({"token":"t","request":["status"]})"},
        Refused{"request_standing_alone", R"({"command":"status"})"},
        Refused{"no_command", R"({"token":"t","request":{"id":"j"}})"},
        Refused{"command_twice", R"({"token":"t","request":{"command":"status","command":"status"}})"},
        Refused{"command_with_a_capital", R"({"token":"t","request":{"command":"Status"}})"},
        Refused{"unknown_command", R"({"token":"t","request":{"command":"restart"}})"},
        Refused{"command_as_a_number", R"({"token":"t","request":{"command":1}})"},
        Refused{"command_null", R"({"token":"t","request":{"command":null}})"},
        Refused{"status_with_a_key_of_another_command", R"({"token":"t","request":{"command":"status","id":"j"}})"},
        Refused{"keys_wrapped_in_an_inner_object",
                R"({"token":"t","request":{"install":{"command":"install","id":"j"}}})"},
        Refused{"command_keys_wrapped_beside_the_command",
                R"({"token":"t","request":{"command":"install","install":{"id":"j"}}})"},
        Refused{"submit_without_channel", R"({"token":"t","request":{"command":"submit","id":"j","version":"1"}})"},
        Refused{"submit_id_as_a_number", R"({"token":"t","request":{"command":"submit","id":1,"channel":"beta"}})"},
        Refused{"submit_version_as_a_number",
                R"({"token":"t","request":{"command":"submit","id":"j","channel":"beta","version":1}})"},
        Refused{"submit_key_twice",
                R"({"token":"t","request":{"command":"submit","id":"j","id":"k","channel":"beta"}})"},
        Refused{"submit_key_in_another_case", R"({"token":"t","request":{"command":"submit","ID":"j","channel":"beta"}})"},
        Refused{"install_id_null", R"({"token":"t","request":{"command":"install","id":null}})"},
        Refused{"install_without_id", R"({"token":"t","request":{"command":"install"}})"},
        Refused{"install_with_version", R"({"token":"t","request":{"command":"install","id":"j","version":"1"}})"},
        Refused{"healthy_version_null", R"({"token":"t","request":{"command":"healthy","version":null}})"},
        Refused{"healthy_with_id", R"({"token":"t","request":{"command":"healthy","version":"1","id":"j"}})"},
        Refused{"byte_order_mark", "\xEF\xBB\xBF" R"({"token":"t","request":{"command":"status"}})"},
        Refused{"invalid_utf8_in_a_string", "{\"token\":\"\xC3\",\"request\":{\"command\":\"status\"}}"}),
    test_support::case_name);

}  // namespace
