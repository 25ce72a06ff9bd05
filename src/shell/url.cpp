/*
 * Parses the text of an absolute URL into a Url with normalized parts and a rebuilt href.
 * parse_url first cleans the text, then Parser::run walks a cursor over its bytes through a state
 * machine, counting the end of the input as one more character. The states collect raw bytes in
 * one shared buffer and encode or parse them into the record when a delimiter arrives; hosts take
 * a path of their own through parse_host, which tells IPv6, opaque, IPv4 and domain forms apart.
 * Parser::finish joins the parts last and moves the record out, so a Parser serves for one run.
 */
#include "shell/url.hpp"

// The one translation unit of the host that includes Boost.URL: it compiles slowly, and
// its sources are built here (src.hpp) rather than linked from a library.
//
// Those sources include <iostream> without using the standard streams. With libstdc++
// that header alone makes every start of the program set the streams and their locales up
// (about half a millisecond and a dozen fresh pages), and nothing else in the host uses
// them. The header's guard is set beforehand so that it adds nothing here; what the
// sources use of streams comes from <istream> and <ostream>. A source that did use
// std::cout in this unit would then fail to compile rather than run without it.
#include <istream>
#include <ostream>
#if defined(__GLIBCXX__) && !defined(_GLIBCXX_IOSTREAM)
// The second macro records that the guard was set here, so that the undef after the sources
// removes only a guard defined by this unit, not one left by the real header.
#define _GLIBCXX_IOSTREAM 1
#define KELO_IOSTREAM_HELD_BACK
#endif
#include <boost/url/ipv6_address.hpp>
#include <boost/url/src.hpp>
#ifdef KELO_IOSTREAM_HELD_BACK
#undef _GLIBCXX_IOSTREAM
#undef KELO_IOSTREAM_HELD_BACK
#endif

#include "base/text.hpp"
#include "shell/icu_functions.hpp"

#include <algorithm>
#include <array>
#include <vector>

namespace shell {

namespace {

namespace urls = boost::urls;

// ---- Percent-encode sets: each holds the bytes that stay as they are ----
// (Boost.URL's encoder cannot serve here: it requires "%" to be encoded, while the
// Standard's sets leave it alone so that escapes already in the input survive.)

class KeptBytes {
public:
    // Printable ASCII less `encoded`: C0 controls, DEL and every byte above "~" are
    // always encoded.
    constexpr explicit KeptBytes(std::string_view encoded) {
        for (int c = 0x20; c <= 0x7E; ++c) m_kept[static_cast<std::size_t>(c)] = true;
        // Without the cast, a byte from 0x80 up could be a negative char and index before the
        // table.
        for (char c : encoded) m_kept[static_cast<unsigned char>(c)] = false;
    }
    // Sets derive from one another through this copy: a derived set encodes everything its base
    // does, and more.
    constexpr KeptBytes less(std::string_view encoded) const {
        KeptBytes fewer = *this;
        for (char c : encoded) fewer.m_kept[static_cast<unsigned char>(c)] = false;
        return fewer;
    }
    constexpr bool keeps(char c) const { return m_kept[static_cast<unsigned char>(c)]; }

private:
    // Starts out all false, which is what makes bytes above "~" encoded without being listed.
    std::array<bool, 256> m_kept{};
};

// Keeps even the space. It serves opaque hosts and opaque paths, which stay close to how they were
// written.
constexpr KeptBytes c0_control_kept("");
constexpr KeptBytes fragment_kept = c0_control_kept.less(" \"<>`");
constexpr KeptBytes query_kept = c0_control_kept.less(" \"#<>");
// In the query of a special scheme "'" becomes "%27"; for other schemes it stays.
constexpr KeptBytes special_query_kept = query_kept.less("'");
// As web views parse today: "^" in a path stays as it is.
constexpr KeptBytes path_kept = query_kept.less("?`{}");
// ":" and "@" must be encoded here because finish() joins user name, password and host with them:
// "a:b:c@h" gives the password "b%3Ac".
constexpr KeptBytes userinfo_kept = path_kept.less("/:;=@[\\]^|");

// Works byte by byte, so a multibyte character becomes several escapes: U+00E9, bytes C3 A9, gives
// "%C3%A9". An existing "%41" passes through unchanged.
std::string percent_encode(std::string_view bytes, const KeptBytes& kept) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size());
    for (char c : bytes) {
        if (kept.keeps(c)) {
            out += c;
        } else {
            const auto byte = static_cast<unsigned char>(c);
            out += '%';
            out += digits[byte >> 4];
            out += digits[byte & 0xF];
        }
    }
    return out;
}

// ---- Small helpers ----

constexpr int eof = -1;

// These tests take an int so that the result of Parser::at can be passed directly; eof (-1) fails
// each of them.
bool is_ascii_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(int c) { return c >= '0' && c <= '9'; }
bool is_ascii_hex(int c) { return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
char to_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The caller must have checked the character with is_ascii_hex; any other one falls through to the
// last line and gives a meaningless number.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return c - 'A' + 10;
}

// "file" has no default port although it is special. An empty result compares unequal to every
// port, so the Port state then keeps whatever port was given.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return std::nullopt;
}

// Compares exactly, so the scheme must already be in lower case, as the Scheme state leaves it.
bool is_special_scheme(std::string_view scheme) {
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
           scheme == "file";
}

bool is_forbidden_host_byte(unsigned char c) {
    switch (c) {
    case 0x00: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':': case '<': case '>':
    case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
        return true;
    default:
        return false;
    }
}

// "%" is refused because hosts are decoded just once: "a%2541" decodes to "a%41", and the leftover
// escape makes the domain invalid.
bool is_forbidden_domain_byte(unsigned char c) {
    return is_forbidden_host_byte(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// One pass over the text: decoded bytes are not looked at again, and a "%" without two hexadecimal
// digits after it is copied as it is.
std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && is_ascii_hex(text[i + 1]) && is_ascii_hex(text[i + 2])) {
            out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

// ---- Hosts ----

struct Host {
    HostKind kind = HostKind::Empty;
    std::string serialized;
};

// An IPv4 number: decimal, octal after "0", hexadecimal after "0x". Values beyond
// 2^32 saturate, which every caller refuses anyway.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view part) {
    // An empty part is no number, but a bare "0x" is one: once the prefix is removed, the loop has
    // nothing to read and the value stays 0.
    if (part.empty()) return std::nullopt;
    int radix = 10;
    if (part.size() >= 2 && (part.starts_with("0x") || part.starts_with("0X"))) {
        part.remove_prefix(2);
        radix = 16;
    } else if (part.size() >= 2 && part.front() == '0') {
        part.remove_prefix(1);
        radix = 8;
    }
    std::uint64_t value = 0;
    for (char c : part) {
        int digit = -1;
        if (radix == 16 && is_ascii_hex(c)) digit = hex_value(c);
        else if (radix == 10 && is_ascii_digit(c)) digit = c - '0';
        else if (radix == 8 && c >= '0' && c <= '7') digit = c - '0';
        // The digit must suit the radix, so "08" is no number while "010" is 8.
        if (digit < 0) return std::nullopt;
        value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit);
        // Capping at every step keeps the multiplication from overflowing however many digits
        // follow: the most it can reach is 2^40 * 16 + 15. The cap still lies above 2^32, the
        // highest limit parse_ipv4 applies.
        if (value > (std::uint64_t{1} << 40)) value = std::uint64_t{1} << 40;
    }
    return value;
}

// Returns at least one part, even for empty text, so callers may use back() unchecked. "a." gives
// "a" and an empty part. The parts are views into `text` and must not outlive it.
std::vector<std::string_view> split_on_dots(std::string_view text) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        const auto dot = text.find('.', start);
        if (dot == std::string_view::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, dot - start));
        start = dot + 1;
    }
}

// Decides whether a domain has to be an IPv4 address. One trailing dot is ignored.
bool ends_in_a_number(std::string_view domain) {
    auto parts = split_on_dots(domain);
    if (parts.back().empty()) {
        if (parts.size() == 1) return false;
        parts.pop_back();
    }
    const std::string_view last = parts.back();
    // Tested before the number parser because digits that it refuses still count: "a.09" ends in a
    // number although "09" is not octal, so the host is then refused instead of passing as a
    // domain.
    if (!last.empty() && std::all_of(last.begin(), last.end(), [](char c) { return is_ascii_digit(c); })) return true;
    return parse_ipv4_number(last).has_value();
}

std::optional<Host> parse_ipv4(std::string_view domain) {
    auto parts = split_on_dots(domain);
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    // Besides refusing longer addresses, this keeps the shift count in the range check below
    // positive.
    if (parts.size() > 4) return std::nullopt;
    std::vector<std::uint64_t> numbers;
    for (auto part : parts) {
        auto number = parse_ipv4_number(part);
        if (!number) return std::nullopt;
        numbers.push_back(*number);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
        if (numbers[i] > 255) return std::nullopt;
    }
    // The last number fills all the bytes the earlier ones leave: with one part it must be below
    // 2^32, with two below 2^24, with four below 2^8.
    if (numbers.back() >= (std::uint64_t{1} << (8 * (5 - numbers.size())))) return std::nullopt;
    std::uint64_t address = numbers.back();
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        if (!text.empty()) text += '.';
        text += std::to_string((address >> shift) & 0xFF);
    }
    return Host{HostKind::Ipv4, text};
}

// Bracketed IPv6 text: Boost.URL reads the address (its grammar accepts exactly the
// Standard's forms); the serialization is the Standard's, which writes an embedded IPv4
// address as two hexadecimal pieces and compresses the first longest run of zeros.
std::optional<Host> parse_ipv6(std::string_view inside) {
    auto address = urls::parse_ipv6_address(inside);
    if (!address) return std::nullopt;
    const auto bytes = address->to_bytes();
    std::array<unsigned, 8> pieces{};
    // The address comes as 16 bytes, high byte first; each pair makes one piece.
    for (std::size_t i = 0; i < 8; ++i) pieces[i] = (unsigned{bytes[2 * i]} << 8) | bytes[2 * i + 1];
    // A start of 8 means no run was found. Since the length starts at 1 and must be exceeded, a
    // single zero piece is never compressed, and of two equal runs the first one wins.
    std::size_t best_start = 8, best_length = 1;
    for (std::size_t i = 0; i < 8;) {
        if (pieces[i] != 0) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < 8 && pieces[end] == 0) ++end;
        if (end - i > best_length) best_start = i, best_length = end - i;
        i = end;
    }
    static constexpr char digits[] = "0123456789abcdef";
    std::string text = "[";
    for (std::size_t i = 0; i < 8; ++i) {
        if (i == best_start) {
            // A piece before the run has already written its ":", so one more completes "::"; a
            // run at the start has to write both. For 2001:db8:0:0:0:0:0:1 the text is "2001:db8:"
            // here, becomes "2001:db8::", and the loop goes on at piece 7.
            text += i == 0 ? "::" : ":";
            i += best_length - 1;
            continue;
        }
        std::string piece;
        // Writes the digits from the lowest up, without leading zeros; the test for an empty piece
        // makes zero come out as "0".
        for (unsigned value = pieces[i]; value != 0 || piece.empty(); value >>= 4) piece.insert(piece.begin(), digits[value & 0xF]);
        text += piece;
        if (i != 7) text += ':';
    }
    text += ']';
    return Host{HostKind::Ipv6, text};
}

std::unexpected<std::string> invalid_host() { return std::unexpected(std::string("invalid host")); }

// The UTS #46 mapper with the Standard's options: nontransitional, bidi and joiner checks
// on. Opened once; null when ICU is there but refuses the options. Fails when ICU cannot
// be loaded.
std::expected<const UIDNA*, std::string> uts46_mapper() {
    // The static keeps the first outcome for the rest of the run, a failure included, so a failed
    // load is not tried again here. Threads that arrive during the first call wait for it to
    // finish.
    static const auto mapper = []() -> std::expected<const UIDNA*, std::string> {
        auto icu = icu_functions();
        if (!icu) return std::unexpected(icu.error());
        UErrorCode status = U_ZERO_ERROR;
        const UIDNA* opened = (*icu)->open_uts46(
            UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE,
            &status);
        return U_SUCCESS(status) ? opened : nullptr;
    }();
    return mapper;
}

// UTS #46 ToASCII with the Standard's options: STD3 rules, hyphen checks and DNS lengths
// off. A domain that is plain ASCII without Punycode labels needs no ICU; any other fails
// with the loader's error when ICU cannot be loaded.
std::expected<std::string, std::string> domain_to_ascii(std::string_view domain) {
    const bool ascii = std::all_of(domain.begin(), domain.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii) {
        // For other ASCII domains the mapping comes down to lower case, but an "xn--" label has to
        // be decoded and checked by ICU even though it is ASCII.
        bool punycode = false;
        for (auto label : split_on_dots(domain)) {
            if (base::starts_with_ignoring_ascii_case(label, "xn--")) punycode = true;
        }
        if (!punycode) return base::ascii_lower(domain);
    }
    const auto idna = uts46_mapper();
    if (!idna) return std::unexpected(idna.error());
    // The size limit keeps the length and the buffer size computed from it, at most 4 MiB and 64
    // bytes, within the int32_t that ICU takes.
    if (*idna == nullptr || domain.size() > 1 << 20) return invalid_host();
    // Used unchecked, because a mapper exists only after icu_functions has succeeded.
    const IcuFunctions& icu = **icu_functions();
    std::string out(domain.size() * 4 + 64, '\0');
    // The second attempt is for a buffer that was too small: ICU then reports the length it needs,
    // and the retry allocates that plus room for a terminator.
    for (int attempt = 0; attempt < 2; ++attempt) {
        UErrorCode status = U_ZERO_ERROR;
        UIDNAInfo info = UIDNA_INFO_INITIALIZER;
        const int32_t length = icu.name_to_ascii_utf8(*idna, domain.data(), static_cast<int32_t>(domain.size()),
                                                      out.data(), static_cast<int32_t>(out.size()), &info, &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            out.assign(static_cast<std::size_t>(length) + 1, '\0');
            continue;
        }
        if (U_FAILURE(status)) return invalid_host();
        // ICU reports faults of the domain in info.errors, not in the status, and includes those
        // of the checks that are off. Masking them lets an empty or overlong label through, just
        // as the plain ASCII path above does.
        constexpr uint32_t ignored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                     UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                     UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
        if ((info.errors & ~ignored) != 0) return invalid_host();
        out.resize(static_cast<std::size_t>(length));
        return out;
    }
    return invalid_host();
}

// The host, or "invalid host"; a domain that needs ICU when ICU cannot be loaded fails
// with the loader's error instead.
std::expected<Host, std::string> parse_host(std::string_view input, bool is_opaque) {
    // Brackets are tested before all else because the forbidden bytes of the other forms include
    // "[", "]" and ":".
    if (input.starts_with('[')) {
        if (!input.ends_with(']')) return invalid_host();
        auto host = parse_ipv6(input.substr(1, input.size() - 2));
        if (!host) return invalid_host();
        return std::move(*host);
    }
    if (is_opaque) {
        for (char c : input) {
            if (is_forbidden_host_byte(static_cast<unsigned char>(c))) return invalid_host();
        }
        return Host{input.empty() ? HostKind::Empty : HostKind::Opaque, percent_encode(input, c0_control_kept)};
    }
    // Decoding comes before the mapping, so that escaped letters are mapped like plain ones:
    // "%45xample.com" gives "example.com".
    const std::string domain = base::to_utf8_lossy(percent_decode(input));
    auto ascii = domain_to_ascii(domain);
    if (!ascii) return std::unexpected(std::move(ascii.error()));
    // A host that was not empty in the input can be empty by now, for example one made only of
    // soft hyphens, which the mapping drops.
    if (ascii->empty()) return invalid_host();
    // This check has to follow decoding and mapping, as both can produce delimiters: "a%2Fb" has
    // become "a/b" and would otherwise put a slash into href.
    for (char c : *ascii) {
        if (is_forbidden_domain_byte(static_cast<unsigned char>(c))) return invalid_host();
    }
    if (ends_in_a_number(*ascii)) {
        auto host = parse_ipv4(*ascii);
        if (!host) return invalid_host();
        return std::move(*host);
    }
    return Host{HostKind::Domain, std::move(*ascii)};
}

// ---- The state machine ----

enum class State {
    SchemeStart,
    Scheme,
    SpecialAuthoritySlashes,
    SpecialAuthorityIgnoreSlashes,
    PathOrAuthority,
    Authority,
    Host,
    Port,
    File,
    FileSlash,
    FileHost,
    PathStart,
    Path,
    OpaquePath,
    Query,
    Fragment,
};

// Also accepts the "|" spelling, which finish_segment rewrites to ":".
bool is_windows_drive_letter(std::string_view text) {
    return text.size() == 2 && is_ascii_alpha(text[0]) && (text[1] == ':' || text[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view text) {
    return text.size() == 2 && is_ascii_alpha(text[0]) && text[1] == ':';
}

bool is_single_dot(std::string_view segment) {
    const std::string lower = base::ascii_lower(segment);
    return lower == "." || lower == "%2e";
}

// Escaped dots count as dots, so "/a/%2E%2e/b" also shortens to "/b".
bool is_double_dot(std::string_view segment) {
    const std::string lower = base::ascii_lower(segment);
    return lower == ".." || lower == ".%2e" || lower == "%2e." || lower == "%2e%2e";
}

class Parser {
public:
    explicit Parser(std::string input) : m_input(std::move(input)) {}

    std::expected<Url, std::string> run();

private:
    // Bytes come back as 0 to 255, so that 0xFF cannot be taken for eof. Any index outside the
    // input gives eof.
    int at(std::ptrdiff_t index) const {
        return index >= 0 && static_cast<std::size_t>(index) < m_input.size()
                   ? static_cast<unsigned char>(m_input[static_cast<std::size_t>(index)])
                   : eof;
    }
    bool remaining_starts_with(char c) const { return at(m_pointer + 1) == c; }
    bool special() const { return is_special_scheme(m_url.scheme); }
    // Depends on m_url.scheme, so it has a meaning only once the Scheme state has stored the
    // scheme.
    bool is_slash(int c) const { return c == '/' || (special() && c == '\\'); }
    void shorten_path();
    // After "?" the query begins, after "#" the fragment; any other `c` changes nothing.
    void begin_query_or_fragment(int c, State& state);
    void finish_segment(int c);
    Url finish();

    std::string m_input;
    std::ptrdiff_t m_pointer = 0;
    Url m_url;
    // Unset means the URL has no authority, which is different from an empty host: finish() writes
    // "//" only when this is set.
    std::optional<Host> m_host;
    // Encoded segments without their slashes. An empty last one stands for a trailing slash.
    std::vector<std::string> m_segments;
    // Shared by the states, so each must leave it empty for the next; the drive letter case in
    // FileHost is the exception.
    std::string m_buffer;
    bool m_at_sign_seen = false;
    bool m_inside_brackets = false;
    // Stays set across several "@", so only the first ":" of the credentials separates user name
    // from password.
    bool m_password_token_seen = false;
};

void Parser::shorten_path() {
    if (m_url.scheme == "file" && m_segments.size() == 1 && is_normalized_windows_drive_letter(m_segments[0])) return;
    if (!m_segments.empty()) m_segments.pop_back();
}

void Parser::begin_query_or_fragment(int c, State& state) {
    if (c == '?') {
        m_url.query = "";
        state = State::Query;
    } else if (c == '#') {
        m_url.fragment = "";
        state = State::Fragment;
    }
}

// The end of a path segment in m_buffer, at `c` ("/", "\\" for special URLs, "?", "#"
// or the end).
void Parser::finish_segment(int c) {
    const bool slash = is_slash(c);
    if (is_double_dot(m_buffer)) {
        shorten_path();
        // Without a slash after it, the dot segment ends the path, and the empty segment keeps the
        // trailing slash: "/a/b/.." gives "/a/". With a slash, the next segment follows anyway.
        if (!slash) m_segments.emplace_back();
    } else if (is_single_dot(m_buffer)) {
        if (!slash) m_segments.emplace_back();
    } else {
        if (m_url.scheme == "file" && m_segments.empty() && is_windows_drive_letter(m_buffer)) m_buffer[1] = ':';
        m_segments.push_back(percent_encode(m_buffer, path_kept));
    }
    m_buffer.clear();
}

std::expected<Url, std::string> Parser::run() {
    State state = State::SchemeStart;
    // The end of the input is visited like a character; a state that hands it on
    // steps back so that the next state sees it too.
    const auto end = static_cast<std::ptrdiff_t>(m_input.size());
    for (m_pointer = 0; m_pointer <= end; ++m_pointer) {
        const int c = at(m_pointer);
        switch (state) {
        case State::SchemeStart:
            // Empty input ends here too, since eof is not a letter.
            if (!is_ascii_alpha(c)) return std::unexpected(std::string("relative URL without a base"));
            m_buffer += to_lower(static_cast<char>(c));
            state = State::Scheme;
            break;
        case State::Scheme:
            if (is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.') {
                m_buffer += to_lower(static_cast<char>(c));
            } else if (c == ':') {
                // The scheme must be stored before special() is asked below, and the exchange
                // empties the buffer for the next state.
                m_url.scheme = std::exchange(m_buffer, {});
                if (m_url.scheme == "file") {
                    state = State::File;
                } else if (special()) {
                    state = State::SpecialAuthoritySlashes;
                } else if (remaining_starts_with('/')) {
                    state = State::PathOrAuthority;
                    // Skips the slash just peeked at, so that PathOrAuthority sees the byte after
                    // it: a second "/" starts an authority, anything else belongs to the path.
                    ++m_pointer;
                } else {
                    m_url.has_opaque_path = true;
                    state = State::OpaquePath;
                }
            } else {
                return std::unexpected(std::string("relative URL without a base"));
            }
            break;
        case State::SpecialAuthoritySlashes:
            state = State::SpecialAuthorityIgnoreSlashes;
            if (c == '/' && remaining_starts_with('/')) ++m_pointer;
            else --m_pointer;
            break;
        case State::SpecialAuthorityIgnoreSlashes:
            if (c != '/' && c != '\\') {
                state = State::Authority;
                --m_pointer;
            }
            break;
        case State::PathOrAuthority:
            if (c == '/') {
                state = State::Authority;
            } else {
                state = State::Path;
                --m_pointer;
            }
            break;
        case State::Authority:
            if (c == '@') {
                // A further "@" means the earlier one belonged to the credentials. "a@b@h" gives
                // the user name "a%40b"; the escape survives because the userinfo set keeps "%".
                if (m_at_sign_seen) m_buffer.insert(0, "%40");
                m_at_sign_seen = true;
                for (std::size_t i = 0; i < m_buffer.size(); ++i) {
                    if (m_buffer[i] == ':' && !m_password_token_seen) {
                        m_password_token_seen = true;
                        continue;
                    }
                    auto& target = m_password_token_seen ? m_url.password : m_url.username;
                    target += percent_encode(std::string_view(m_buffer).substr(i, 1), userinfo_kept);
                }
                m_buffer.clear();
            } else if (c == eof || c == '?' || c == '#' || is_slash(c)) {
                if (m_at_sign_seen && m_buffer.empty()) return std::unexpected(std::string("missing host"));
                m_pointer -= static_cast<std::ptrdiff_t>(m_buffer.size()) + 1;
                m_buffer.clear();
                state = State::Host;
            } else {
                m_buffer += static_cast<char>(c);
            }
            break;
        case State::Host:
            // Colons inside brackets belong to an IPv6 address and do not start a port.
            if (c == ':' && !m_inside_brackets) {
                if (m_buffer.empty()) return std::unexpected(std::string("missing host"));
                auto host = parse_host(m_buffer, !special());
                if (!host) return std::unexpected(std::move(host.error()));
                m_host = std::move(*host);
                m_buffer.clear();
                state = State::Port;
            } else if (c == eof || c == '?' || c == '#' || is_slash(c)) {
                --m_pointer;
                if (special() && m_buffer.empty()) return std::unexpected(std::string("missing host"));
                auto host = parse_host(m_buffer, !special());
                if (!host) return std::unexpected(std::move(host.error()));
                m_host = std::move(*host);
                m_buffer.clear();
                state = State::PathStart;
            } else {
                if (c == '[') m_inside_brackets = true;
                if (c == ']') m_inside_brackets = false;
                m_buffer += static_cast<char>(c);
            }
            break;
        case State::Port:
            if (is_ascii_digit(c)) {
                m_buffer += static_cast<char>(c);
            } else if (c == eof || c == '?' || c == '#' || is_slash(c)) {
                if (!m_buffer.empty()) {
                    std::uint32_t port = 0;
                    for (char digit : m_buffer) {
                        port = port * 10 + static_cast<std::uint32_t>(digit - '0');
                        // Checked after each digit, so the number cannot overflow. Leading zeros
                        // do no harm: "0080" is 80.
                        if (port > 65535) return std::unexpected(std::string("invalid port"));
                    }
                    if (port != default_port(m_url.scheme)) m_url.port = static_cast<std::uint16_t>(port);
                    m_buffer.clear();
                }
                state = State::PathStart;
                --m_pointer;
            } else {
                return std::unexpected(std::string("invalid port"));
            }
            break;
        case State::File:
            m_host = Host{HostKind::Empty, ""};
            if (c == '/' || c == '\\') {
                state = State::FileSlash;
            } else {
                state = State::Path;
                --m_pointer;
            }
            break;
        case State::FileSlash:
            if (c == '/' || c == '\\') {
                state = State::FileHost;
            } else {
                state = State::Path;
                --m_pointer;
            }
            break;
        case State::FileHost:
            if (c == eof || c == '/' || c == '\\' || c == '?' || c == '#') {
                --m_pointer;
                // The buffer is not cleared in this branch: Path starts with the drive letter in
                // it, sees the delimiter again and finishes it as a segment.
                if (is_windows_drive_letter(m_buffer)) {
                    // "file://C:/": the drive letter is the path's first segment.
                    state = State::Path;
                } else if (m_buffer.empty()) {
                    m_host = Host{HostKind::Empty, ""};
                    state = State::PathStart;
                } else {
                    auto host = parse_host(m_buffer, false);
                    if (!host) return std::unexpected(std::move(host.error()));
                    if (host->serialized == "localhost") host = Host{HostKind::Empty, ""};
                    m_host = std::move(*host);
                    m_buffer.clear();
                    state = State::PathStart;
                }
            } else {
                m_buffer += static_cast<char>(c);
            }
            break;
        case State::PathStart:
            if (special()) {
                state = State::Path;
                if (c != '/' && c != '\\') --m_pointer;
            } else if (c == '?' || c == '#') {
                begin_query_or_fragment(c, state);
            } else if (c != eof) {
                state = State::Path;
                if (c != '/') --m_pointer;
            }
            break;
        case State::Path:
            if (c == eof || is_slash(c) || c == '?' || c == '#') {
                // Must run before the state changes, as it takes the segment out of the buffer
                // that the query or fragment fills next.
                finish_segment(c);
                begin_query_or_fragment(c, state);
            } else {
                m_buffer += static_cast<char>(c);
            }
            break;
        case State::OpaquePath:
            if (c == '?' || c == '#' || c == eof) {
                // Dot segments are not resolved here and spaces stay as they are.
                m_url.path = percent_encode(m_buffer, c0_control_kept);
                m_buffer.clear();
                begin_query_or_fragment(c, state);
            } else {
                m_buffer += static_cast<char>(c);
            }
            break;
        case State::Query:
            if (c == '#' || c == eof) {
                *m_url.query += percent_encode(m_buffer, special() ? special_query_kept : query_kept);
                m_buffer.clear();
                begin_query_or_fragment(c, state);
            } else {
                m_buffer += static_cast<char>(c);
            }
            break;
        case State::Fragment:
            // Only the end of the input closes a fragment, so further "#" bytes are part of it and
            // stay unencoded.
            if (c != eof) m_buffer += static_cast<char>(c);
            else *m_url.fragment += percent_encode(m_buffer, fragment_kept);
            break;
        }
    }
    return finish();
}

Url Parser::finish() {
    if (m_host) {
        m_url.host = m_host->serialized;
        m_url.host_kind = m_host->kind;
    }
    if (!m_url.has_opaque_path) {
        m_url.path.clear();
        // No segments give an empty path, and a single empty segment gives "/".
        for (const auto& segment : m_segments) m_url.path += "/" + segment;
    }
    std::string& href = m_url.href;
    href = m_url.scheme + ":";
    if (m_url.host) {
        href += "//";
        if (!m_url.username.empty() || !m_url.password.empty()) {
            href += m_url.username;
            if (!m_url.password.empty()) href += ":" + m_url.password;
            href += "@";
        }
        href += *m_url.host;
        if (m_url.port) href += ":" + std::to_string(*m_url.port);
    } else if (!m_url.has_opaque_path && m_segments.size() > 1 && m_segments[0].empty()) {
        // Keeps "//" at the start of the path from reading as an authority.
        href += "/.";
    }
    // The "/." above goes into href alone: "foo:/..//p" has the path "//p" and the href
    // "foo:/.//p".
    href += m_url.path;
    if (m_url.query) href += "?" + *m_url.query;
    if (m_url.fragment) href += "#" + *m_url.fragment;
    // A member is not moved implicitly on return, so this spares a copy. It leaves m_url emptied,
    // and `href` refers into it.
    return std::move(m_url);
}

// Leading and trailing C0 controls and spaces go, and so do tabs and newlines anywhere.
std::string strip(std::string_view input) {
    while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20) input.remove_prefix(1);
    while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20) input.remove_suffix(1);
    // Tabs and newlines inside the text are dropped before parsing, so a scheme or host broken
    // across lines is read as one.
    std::string out;
    out.reserve(input.size());
    for (char c : input) {
        if (c != '\t' && c != '\n' && c != '\r') out += c;
    }
    return out;
}

}  // namespace

bool Url::is_special() const { return is_special_scheme(scheme); }

// Conversion to UTF-8 comes first, so the parser splits only at ASCII delimiters and copies or
// encodes the other bytes. On failure the result holds a short reason, or the loader's error when
// ICU was needed and could not be loaded.
std::expected<Url, std::string> parse_url(std::string_view input) {
    return Parser(strip(base::to_utf8_lossy(input))).run();
}

}  // namespace shell
