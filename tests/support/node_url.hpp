/*
 * Brings the answers of two URL parsers into one form, UrlParts, so that a test can compare them
 * field by field. Inputs, made by generated_url_inputs or written by hand, go through node_parse,
 * which hands them to node in a temporary JSON file and reads a JSON array back from its output.
 * parts_of gives a shell::Url the same form. Results carry no copy of their input: they belong
 * together by position alone, so a caller keeps its input list unchanged beside them.
 */
#pragma once
// Node's WHATWG URL parser as a reference: parses many inputs in one run of `node` and
// turns each into the parts of shell::Url, or nothing when node refuses the input.

#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/json.hpp"
#include "shell/url.hpp"
#include "support/command_output.hpp"
#include "support/temp_dir.hpp"

namespace test_support {

// The parts of a parsed URL in node's terms ("" for what is absent).
struct UrlParts {
    std::string href, scheme, username, password, host, port, path, search, hash;
    bool operator==(const UrlParts&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// UrlParts; without it a failed comparison would print raw bytes.
inline void PrintTo(const UrlParts& parts, std::ostream* out) {
    *out << "{href=" << parts.href << " scheme=" << parts.scheme << " user=" << parts.username
         << " password=" << parts.password << " host=" << parts.host << " port=" << parts.port
         << " path=" << parts.path << " search=" << parts.search << " hash=" << parts.hash << "}";
}

inline UrlParts parts_of(const shell::Url& url) {
    return UrlParts{
        .href = url.href,
        .scheme = url.scheme,
        .username = url.username,
        .password = url.password,
        .host = url.host.value_or(""),
        .port = url.port ? std::to_string(*url.port) : "",
        .path = url.path,
        .search = url.query && !url.query->empty() ? "?" + *url.query : "",
        .hash = url.fragment && !url.fragment->empty() ? "#" + *url.fragment : "",
    };
}

// Node's parse of every input, in order. Fails the test when node cannot be run.
inline std::vector<std::optional<UrlParts>> node_parse(const std::vector<std::string>& inputs) {
    TempDir dir;
    base::Json list = base::Json::array();
    // JSON escapes control characters, so an input holding a line feed or "\x01" stays one entry.
    for (const auto& input : inputs) list.push_back(input);
    write_file(dir / "inputs.json", base::to_json_compact(list));
    // NODE_URL_SCRIPT must be defined as a string literal, since it is joined to its neighbours at
    // compile time. The shell splits this line at spaces, so neither path may contain one.
    const std::string command = "node " NODE_URL_SCRIPT " " + (dir / "inputs.json").string();
    const auto [output, status] = run_command(command);
    // An ASSERT would not compile in a function that returns a value, so the run goes on and the
    // check of the output below ends it.
    EXPECT_EQ(status, 0) << "node is needed for this test (scripts/install-deps installs it)";
    auto parsed = base::parse_json_strict(output);
    // A differing count would pair results with the wrong inputs. The caller then gets an empty
    // list and has to check its size before indexing.
    if (!parsed || !parsed->is_array() || parsed->size() != inputs.size()) {
        ADD_FAILURE() << "unexpected output of node: " << output.substr(0, 500);
        return {};
    }
    std::vector<std::optional<UrlParts>> results;
    for (const auto& item : *parsed) {
        if (item.is_null()) {
            results.emplace_back();
            continue;
        }
        std::string protocol = item["protocol"].get<std::string>();
        if (!protocol.empty()) protocol.pop_back();  // the ":"
        // `hostname` is read because node's `host` includes the port: "h:8080" rather than "h".
        results.push_back(UrlParts{
            .href = item["href"].get<std::string>(),
            .scheme = protocol,
            .username = item["username"].get<std::string>(),
            .password = item["password"].get<std::string>(),
            .host = item["hostname"].get<std::string>(),
            .port = item["port"].get<std::string>(),
            .path = item["pathname"].get<std::string>(),
            .search = item["search"].get<std::string>(),
            .hash = item["hash"].get<std::string>(),
        });
    }
    return results;
}

// URL-like inputs put together from pieces that stress the parser (schemes, slashes,
// user information, every host form, ports, dot segments, queries, fragments), then
// mutated by inserting characters that the parser treats specially. The same seed
// gives the same inputs.
inline std::vector<std::string> generated_url_inputs(std::size_t count, std::uint32_t seed) {
    static const std::vector<std::string> schemes = {"http", "HTTPS", "ws", "wss", "ftp", "file", "kelo", "about",
                                                     "javascript", "data", "mailto", "blob", "foo", "h-t.t+p"};
    static const std::vector<std::string> separators = {":", "://", ":/", ":///", ":\\\\", ":/\\", ":////"};
    // Repeated empty entries are weights: 3 of these 10 leave the user information out, as do 3 of
    // the 15 ports below.
    static const std::vector<std::string> userinfos = {"", "", "", "user@", "u:p@", ":@", "a@b@", "%40@", "u%3a:p@",
                                                       "us er:p[w]@"};
    static const std::vector<std::string> hosts = {
        "localhost", "LOCALHOST", "localhost.", "LocalHost", "127.0.0.1", "127.1", "0x7f.1", "0177.0.0.1",
        "2130706433", "0x7F000001", "127.0.0.1.", "127.256", "127.65536", "256.0.0.1", "1.2.3.4.5", "[::1]", "[::]",
        "[0:0::1]", "[::ffff:127.0.0.1]", "[::FFFF:7F00:1]", "[::1%25lo]", "[v1.x]", "[1:2:3:4:5:6:7:8]",
        "[1:0:0:2::3:0]", "[::127.0.0.1]", "%6cocalhost", "loc%61lhost", "local%00host", "\xEF\xBC\xAC\xEF\xBC\xAF"
        "\xEF\xBC\xA3\xEF\xBC\xA1\xEF\xBC\xAC\xEF\xBC\xA8\xEF\xBC\xAF\xEF\xBC\xB3\xEF\xBC\xB4",
        "localhost\xE3\x80\x82", "xn--localhost", "xn--nxasmq6b", "b\xC3\xBC" "cher.de", "0.0.0.0", "0", "0x",
        "1.0x", "kelo.localhost", "KELO.localhost", "127.0.0.1.evil.com", "evil.com", "a b", "a<b", "%zz", "",
        "[::1", "::1", "09.1", "0x100000000", "4294967295", "4294967296", "1.2.3.08", "\xE2\x91\xA0" "27.0.0.1",
        "\xEF\xBC\x91\xEF\xBC\x92\xEF\xBC\x97.0.0.1", "a..b", ".", "..", "xn--a.xn--b", "foo%2ebar", "%31%32%37.1"};
    static const std::vector<std::string> ports = {"", "", "", ":", ":80", ":443", ":21", ":8080", ":0", ":65535",
                                                   ":65536", ":08080", ":x", ":99999999999", ":1a"};
    static const std::vector<std::string> paths = {"", "", "/", "/a/../b", "/./%2e/x", "/a b", "/\\x", "/%2E%2E/",
                                                   "/C|/x", "//x", "/a/./b/..", "/\xC3\xA9", "/{x}^`", "/..%2e"};
    static const std::vector<std::string> queries = {"", "", "?", "?a=b c'\"", "?x#", "?\xC3\xA9<>"};
    static const std::vector<std::string> fragments = {"", "", "#", "#f g`", "#x#y", "#\xC3\xA9\"<>"};
    static const std::vector<std::string> insertions = {" ", "\t", "\n", "\\", "@", ":", "%", "#", "?", "/", "[",
                                                        "]", ".", "\x01", "\x7F", "%2e", "\xC3\xA9", "\xE3\x80\x82"};
    // The standard fixes this engine's numbers but not how distributions map them, so a seed
    // repeats its inputs only with the same standard library.
    std::mt19937 random(seed);
    // Both bounds are inclusive, hence size() - 1, which would wrap around for an empty list.
    const auto pick = [&](const std::vector<std::string>& list) -> const std::string& {
        return list[std::uniform_int_distribution<std::size_t>(0, list.size() - 1)(random)];
    };
    std::vector<std::string> inputs;
    while (inputs.size() < count) {
        std::string input = pick(schemes) + pick(separators) + pick(userinfos) + pick(hosts) + pick(ports) +
                            pick(paths) + pick(queries) + pick(fragments);
        // One input in four, on average, is replaced as a whole; the picks above have drawn their
        // numbers by then.
        if (std::uniform_int_distribution<int>(0, 3)(random) == 0) {
            // A scheme and separator followed by printable ASCII at random.
            input = pick(schemes) + pick(separators);
            const int length = std::uniform_int_distribution<int>(0, 24)(random);
            for (int k = 0; k < length; ++k) input += static_cast<char>(std::uniform_int_distribution<int>(0x20, 0x7E)(random));
        }
        const int mutations = std::uniform_int_distribution<int>(0, 2)(random);
        for (int m = 0; m < mutations; ++m) {
            // size() itself is allowed, so an insertion can also land at the end. In "\xC3\xA9"
            // position 1 holds a continuation byte (0xA9 & 0xC0 is 0x80) and moves on to 2, which
            // keeps the input valid UTF-8 for the JSON file.
            auto at = std::uniform_int_distribution<std::size_t>(0, input.size())(random);
            // Never inside a character of more than one byte.
            while (at < input.size() && (static_cast<unsigned char>(input[at]) & 0xC0) == 0x80) ++at;
            input.insert(at, pick(insertions));
        }
        inputs.push_back(std::move(input));
    }
    return inputs;
}

}  // namespace test_support
