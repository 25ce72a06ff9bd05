// The shell's URL parser against the WHATWG URL Standard, and against node's
// implementation of it on the same inputs.

#include "shell/url.hpp"

#include <gtest/gtest.h>

#include "support/node_url.hpp"

namespace shell {
namespace {

using test_support::UrlParts;

struct Case {
    std::string input;
    std::optional<std::string> href;  // none: the input is no URL
    std::string host = "";
    std::string port = "";
};

// Forms a web view meets in destinations, with what the Standard makes of them.
const std::vector<Case> cases = {
    {"http://127.1", "http://127.0.0.1/", "127.0.0.1"},
    {"http://0x7f.0.0.1:80/a", "http://127.0.0.1/a", "127.0.0.1"},
    {"http://0177.0.0.1/", "http://127.0.0.1/", "127.0.0.1"},
    {"http://2130706433/", "http://127.0.0.1/", "127.0.0.1"},
    {"http://127.0.0.1./", "http://127.0.0.1/", "127.0.0.1"},
    {"http://127.256/", "http://127.0.1.0/", "127.0.1.0"},
    {"http://256.0.0.1/", std::nullopt},
    {"http://1.2.3.4.5/", std::nullopt},
    {"http://0x100000000/", std::nullopt},
    {"http://1.2.3.09/", std::nullopt},
    {"http://127.0.0.1.evil.com/", "http://127.0.0.1.evil.com/", "127.0.0.1.evil.com"},
    {"http://evil.127.0.0.1/", std::nullopt},
    {"http://127.0.0.1.evil.com.x/", "http://127.0.0.1.evil.com.x/", "127.0.0.1.evil.com.x"},
    {"http://[::ffff:127.0.0.1]/", "http://[::ffff:7f00:1]/", "[::ffff:7f00:1]"},
    {"http://[0:0:0:0:0:0:0:1]:9000", "http://[::1]:9000/", "[::1]", "9000"},
    {"http://[1:0:0:2::3:0]/", "http://[1::2:0:0:3:0]/", "[1::2:0:0:3:0]"},
    {"http://[::1%25lo]/", std::nullopt},
    {"http://[::1/", std::nullopt},
    {"HTTP://LocalHost:80/", "http://localhost/", "localhost"},
    {"https://kelo.localhost:443/x", "https://kelo.localhost/x", "kelo.localhost"},
    {"https://kelo.localhost:8443/x", "https://kelo.localhost:8443/x", "kelo.localhost", "8443"},
    {"http://%6cocalhost/", "http://localhost/", "localhost"},
    {"http://\xEF\xBC\xAC\xEF\xBC\xAF\xEF\xBC\xA3\xEF\xBC\xA1\xEF\xBC\xAC\xEF\xBC\xA8\xEF\xBC\xAF\xEF\xBC\xB3"
     "\xEF\xBC\xB4/",
     "http://localhost/", "localhost"},
    {"http://b\xC3\xBC" "cher.de/", "http://xn--bcher-kva.de/", "xn--bcher-kva.de"},
    {"http://local%00host/", std::nullopt},
    {"http://a b/", std::nullopt},
    {"http://user:pass@127.0.0.1:8080/p?q#f", "http://user:pass@127.0.0.1:8080/p?q#f", "127.0.0.1", "8080"},
    {"http://a@b@localhost/", "http://a%40b@localhost/", "localhost"},
    {"http:\\\\127.0.0.1\\@evil.com", "http://127.0.0.1/@evil.com", "127.0.0.1"},
    {"http:localhost:3000", "http://localhost:3000/", "localhost", "3000"},
    {"http://localhost:65536/", std::nullopt},
    {"http://:80/", std::nullopt},
    {"http://user@/", std::nullopt},
    {"  \thttp://local\nhost/ \x01", "http://localhost/", "localhost"},
    {"http://h/a/./b/../c/%2e%2E/d", "http://h/a/d", "h"},
    {"http://h/a b?c d'#e f`", "http://h/a%20b?c%20d%27#e%20f%60", "h"},
    {"kelo://localhost/index.html", "kelo://localhost/index.html", "localhost"},
    {"kelo://LOCALHOST:8080/", "kelo://LOCALHOST:8080/", "LOCALHOST", "8080"},
    {"kelo://local%41host/", "kelo://local%41host/", "local%41host"},
    {"about:blank", "about:blank"},
    {"ABOUT:blank#", "about:blank#"},
    {"about:srcdoc", "about:srcdoc"},
    {"javascript:alert(1)", "javascript:alert(1)"},
    {"data:text/html,<p>", "data:text/html,<p>"},
    {"mailto:someone@example.com", "mailto:someone@example.com"},
    {"file:///etc/passwd", "file:///etc/passwd"},
    {"file://localhost/etc", "file:///etc"},
    {"file://C:/x/../..", "file:///C:/"},
    {"blob:https://a/b", "blob:https://a/b"},
    {"foo://", "foo://"},
    {"foo:/.//x", "foo:/.//x"},
    {"web+x:/a/..//b", "web+x:/.//b"},
    {"//localhost/", std::nullopt},
    {"/index.html", std::nullopt},
    {"1http://x/", std::nullopt},
    {"", std::nullopt},
};

void PrintTo(const Case& c, std::ostream* out) { *out << ::testing::PrintToString(c.input); }

class UrlCases : public ::testing::TestWithParam<Case> {};

TEST_P(UrlCases, parses_as_the_standard_says) {
    const Case& c = GetParam();
    const auto url = parse_url(c.input);
    if (!c.href) {
        EXPECT_FALSE(url) << url->href;
        return;
    }
    ASSERT_TRUE(url) << url.error();
    EXPECT_EQ(url->href, *c.href);
    EXPECT_EQ(url->host.value_or(""), c.host);
    EXPECT_EQ(url->port ? std::to_string(*url->port) : "", c.port);
}

INSTANTIATE_TEST_SUITE_P(Url, UrlCases, ::testing::ValuesIn(cases));

bool is_dot_segment(std::string segment) {
    for (char& c : segment) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return segment == "." || segment == "%2e" || segment == ".." || segment == ".%2e" || segment == "%2e." ||
           segment == "%2e%2e";
}

// Node 20's parser mishandles dot segments in some paths: it keeps them after a segment
// that begins with "." ("/x/.a/../b") and in file URLs whose first segment merely begins
// with a drive letter ("file:///u:x/../y"), and drops the empty segment that ".." leaves
// in other schemes ("foo:/.." becomes "foo:"). We follow the Standard; for such inputs
// only the parts other than the path are compared.
bool node_mishandled_dot_segments(const UrlParts& node, const std::string& input) {
    if (node.path.starts_with("/")) {
        std::size_t start = 1;
        for (;;) {
            const auto slash = node.path.find('/', start);
            if (is_dot_segment(node.path.substr(start, slash - start))) return true;
            if (slash == std::string::npos) break;
            start = slash + 1;
        }
    }
    std::string lower = input;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const bool has_dot_dot = lower.find("..") != std::string::npos || lower.find(".%2e") != std::string::npos ||
                             lower.find("%2e.") != std::string::npos || lower.find("%2e%2e") != std::string::npos;
    const bool drive_like = node.scheme == "file" && node.path.size() > 3 && std::isalpha(node.path[1]) &&
                            node.path[2] == ':' && node.path[3] != '/';
    const bool special = node.scheme == "http" || node.scheme == "https" || node.scheme == "ws" ||
                         node.scheme == "wss" || node.scheme == "ftp" || node.scheme == "file";
    return has_dot_dot && (drive_like || (!special && node.path.empty()));
}

// Our parse and node's, input by input; mismatches are listed, at most 20.
void expect_same_as_node(const std::vector<std::string>& inputs) {
    const auto reference = test_support::node_parse(inputs);
    ASSERT_EQ(reference.size(), inputs.size());
    int reported = 0;
    std::size_t node_flaws = 0;
    for (std::size_t i = 0; i < inputs.size() && reported < 20; ++i) {
        const auto ours = parse_url(inputs[i]);
        std::optional<UrlParts> mine = ours ? std::optional(test_support::parts_of(*ours)) : std::nullopt;
        std::optional<UrlParts> theirs = reference[i];
        if (mine && theirs && node_mishandled_dot_segments(*theirs, inputs[i])) {
            ++node_flaws;
            mine->path = theirs->path = "";
            mine->href = theirs->href = "";
        }
        if (mine != theirs) {
            ++reported;
            ADD_FAILURE() << "input " << ::testing::PrintToString(inputs[i]) << "\n  ours: "
                          << ::testing::PrintToString(mine) << "\n  node: " << ::testing::PrintToString(reference[i]);
        }
    }
    // The exception stays an exception.
    EXPECT_LT(node_flaws * 20, inputs.size()) << node_flaws << " inputs hit node's flaw";
}

TEST(Url, the_table_of_tricky_inputs_parses_as_node_parses_it) {
    std::vector<std::string> inputs;
    for (const auto& c : cases) inputs.push_back(c.input);
    expect_same_as_node(inputs);
}

TEST(Url, generated_inputs_parse_as_node_parses_them) {
    expect_same_as_node(test_support::generated_url_inputs(20000, 611));
}

TEST(Url, invalid_utf8_counts_as_replacement_characters) {
    const auto url = parse_url("http://h/\xFF\xC3");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->path, "/%EF%BF%BD%EF%BF%BD");
    EXPECT_FALSE(parse_url("http://\xFFh/"));
}

}  // namespace
}  // namespace shell
