#include "telemetry/scrub.hpp"

#include <array>
#include <memory>
#include <string>

#include "base/log.hpp"
#include "base/text.hpp"
#include "telemetry/pcre2_functions.hpp"
#include "telemetry/protocol.hpp"

namespace telemetry {

namespace {

// PCRE2's "\w" and "\s" are not Unicode's word and white-space classes even in
// UCP mode: its "\w" lacks the marks (so a name written with a combining accent,
// or in Devanagari or Thai, breaks at every vowel sign), the join controls and
// the other alphabetic symbols, and wrongly holds the digits that are not decimal
// ("²"); its "\s" also holds U+180E, which left White_Space in Unicode 6.3. The
// rules therefore spell the classes out from Unicode properties: a word
// character is Alphabetic, a mark, a decimal digit, connector punctuation or a
// join control (U+200C, U+200D), and a white-space character is White_Space.
//
// Rules 4 and 9 begin with a repeated character class, so a plain search would
// restart inside every long run of such characters and take quadratic time on a
// long identifier or hex dump. The look-behind, on exactly the class that
// begins the rule, skips starts inside a run; since every search begins on a
// fresh subject at the end of the previous match, the leftmost match (and so
// every result) is the same as without it.
constexpr std::array<Rule, 9> RULE_TABLE{{
    {R"(sk-ant-[A-Za-z0-9_\-]+)", "sk-ant-***"},
    {R"(sk-[A-Za-z0-9]{20,})", "sk-***"},
    {R"(Bearer\p{White_Space}+[A-Za-z0-9._\-]+)", "Bearer ***"},
    {R"((?<![A-Za-z0-9_\-])[A-Za-z0-9_\-]{8,}\.[A-Za-z0-9_\-]{8,}\.[A-Za-z0-9_\-]{8,})", "<jwt>"},
    {R"((token|password|secret|api[_\-]?key)(["\p{White_Space}:=]+)["']?[A-Za-z0-9._\-]{6,})", "${1}${2}***", true},
    {R"(/Users/[^/\p{White_Space}"'`]+)", "/Users/<user>"},
    {R"(/home/[^/\p{White_Space}"'`]+)", "/home/<user>"},
    {R"([A-Z]:\\Users\\[^\\\p{White_Space}"'`]+)", R"(C:\Users\<user>)"},
    {R"((?<![\p{Alphabetic}\p{M}\p{Nd}\p{Pc}\p{Join_Control}.+\-]))"
     R"([\p{Alphabetic}\p{M}\p{Nd}\p{Pc}\p{Join_Control}.+\-]+)"
     R"(@[\p{Alphabetic}\p{M}\p{Nd}\p{Pc}\p{Join_Control}\-]+)"
     R"(\.[\p{Alphabetic}\p{M}\p{Nd}\p{Pc}\p{Join_Control}.\-]+)",
     "<email>"},
}};

// Text that every match of the rule at the same index contains. Most texts lack it,
// and looking for it is far cheaper than running the expression.
constexpr std::array<std::string_view, 9> REQUIRED_TEXT{
    "sk-ant-", "sk-", "Bearer", ".", "", "/Users/", "/home/", ":\\Users\\", "@",
};

// What stands for text that could not be scrubbed.
constexpr std::string_view withheld_text = "***";

// A piece of a replacement: literal text, or the text of a capture group.
struct Piece {
    std::string literal;
    int group = -1;
};

struct CodeDeleter {
    decltype(&::pcre2_code_free) code_free;
    void operator()(pcre2_code* code) const { code_free(code); }
};

struct CompiledRule {
    std::unique_ptr<pcre2_code, CodeDeleter> code;
    std::vector<Piece> replacement;
    std::string_view required;
};

std::vector<Piece> parse_replacement(std::string_view text) {
    std::vector<Piece> pieces;
    std::string literal;
    std::size_t i = 0;
    while (i < text.size()) {
        if (text.substr(i, 2) == "${") {
            const auto close = text.find('}', i + 2);
            const auto digits = text.substr(i + 2, close == std::string_view::npos ? 0 : close - i - 2);
            if (close != std::string_view::npos && digits.size() == 1 && digits[0] >= '0' && digits[0] <= '9') {
                if (!literal.empty()) pieces.push_back({std::move(literal), -1});
                literal.clear();
                pieces.push_back({{}, digits[0] - '0'});
                i = close + 1;
                continue;
            }
        }
        literal.push_back(text[i]);
        ++i;
    }
    if (!literal.empty()) pieces.push_back({std::move(literal), -1});
    return pieces;
}

// The compiled rules, with the library that runs them.
struct CompiledRules {
    const Pcre2Functions* pcre2 = nullptr;
    std::vector<CompiledRule> rules;
};

CompiledRule compile(const Pcre2Functions& pcre2, const Rule& rule, std::size_t index) {
    uint32_t options = PCRE2_UTF | PCRE2_UCP;
    if (rule.case_insensitive) options |= PCRE2_CASELESS;
    int error = 0;
    PCRE2_SIZE offset = 0;
    pcre2_code* code = pcre2.compile(reinterpret_cast<PCRE2_SPTR>(rule.pattern.data()), rule.pattern.size(),
                                     options, &error, &offset, nullptr);
    if (code == nullptr) {
        std::array<PCRE2_UCHAR, 256> message{};
        pcre2.get_error_message(error, message.data(), message.size());
        base::internal_error("scrub rule " + std::to_string(index + 1) + " does not compile: " +
                             reinterpret_cast<const char*>(message.data()));
    }
    // Without JIT support the interpreter serves; only slower.
    pcre2.jit_compile(code, PCRE2_JIT_COMPLETE);
    return {std::unique_ptr<pcre2_code, CodeDeleter>(code, CodeDeleter{pcre2.code_free}),
            parse_replacement(rule.replacement), REQUIRED_TEXT[index]};
}

// Built on first use, when PCRE2 is opened; never freed, so scrubbing stays safe in
// threads that outlive static destruction at exit. Fails with the loader's error when
// PCRE2 cannot be loaded.
const std::expected<CompiledRules, std::string>& compiled_rules() {
    static const auto* rules = [] {
        auto* built = new std::expected<CompiledRules, std::string>();
        auto pcre2 = pcre2_functions();
        if (!pcre2) {
            *built = std::unexpected(pcre2.error());
            return built;
        }
        (*built)->pcre2 = *pcre2;
        (*built)->rules.reserve(RULE_TABLE.size());
        for (std::size_t i = 0; i < RULE_TABLE.size(); ++i) (*built)->rules.push_back(compile(**pcre2, RULE_TABLE[i], i));
        return built;
    }();
    return *rules;
}

struct MatchDataDeleter {
    decltype(&::pcre2_match_data_free) match_data_free;
    void operator()(pcre2_match_data* data) const { match_data_free(data); }
};

// One per thread: match data must not be shared between concurrent matches. Three
// pairs cover the whole match and the two groups of the rules.
pcre2_match_data* thread_match_data(const Pcre2Functions& pcre2) {
    thread_local std::unique_ptr<pcre2_match_data, MatchDataDeleter> data(pcre2.match_data_create(3, nullptr),
                                                                          MatchDataDeleter{pcre2.match_data_free});
    return data.get();
}

std::size_t utf8_length(unsigned char lead) {
    if (lead < 0x80) return 1;
    if ((lead & 0xE0) == 0xC0) return 2;
    if ((lead & 0xF0) == 0xE0) return 3;
    return 4;
}

// Replaces every non-overlapping match in `text`, left to right. `text` is valid UTF-8.
// Returns false when nothing matched, leaving `out` untouched.
bool replace_all(const Pcre2Functions& pcre2, const CompiledRule& rule, std::string_view text, std::string& out) {
    pcre2_match_data* data = thread_match_data(pcre2);
    const auto* subject = reinterpret_cast<PCRE2_SPTR>(text.data());
    std::string result;
    std::size_t pos = 0;
    bool matched = false;
    while (pos <= text.size()) {
        // Each search gets the rest of the text as its own subject, which the
        // look-behinds of the rule table rely on.
        const int rc = pcre2.match(rule.code.get(), subject + pos, text.size() - pos, 0, PCRE2_NO_UTF_CHECK, data,
                                   nullptr);
        if (rc == PCRE2_ERROR_NOMATCH) break;
        if (!matched) result.reserve(text.size());
        matched = true;
        if (rc < 0) {
            // The patterns cannot fail to run on valid text; should it happen anyway,
            // the unsearched rest is withheld rather than sent unscrubbed.
            result.append(withheld_text);
            pos = text.size() + 1;
            break;
        }
        const PCRE2_SIZE* ovector = pcre2.get_ovector_pointer(data);
        const std::size_t start = pos + ovector[0];
        const std::size_t end = pos + ovector[1];
        result.append(text.substr(pos, start - pos));
        for (const Piece& piece : rule.replacement) {
            if (piece.group < 0) {
                result.append(piece.literal);
            } else if (piece.group < rc && ovector[2 * piece.group] != PCRE2_UNSET) {
                const std::size_t from = ovector[2 * piece.group];
                result.append(text.substr(pos + from, ovector[2 * piece.group + 1] - from));
            }
        }
        if (end > start) {
            pos = end;
        } else if (end < text.size()) {
            const std::size_t step = utf8_length(static_cast<unsigned char>(text[end]));
            result.append(text.substr(end, step));
            pos = end + step;
        } else {
            pos = end + 1;
        }
    }
    if (!matched) return false;
    if (pos < text.size()) result.append(text.substr(pos));
    out = std::move(result);
    return true;
}

bool is_ascii(std::string_view text) {
    unsigned char any = 0;
    for (const char c : text) any |= static_cast<unsigned char>(c);
    return any < 0x80;
}

// Scrubs `text` where it lies, so texts that hold nothing to scrub are not copied.
// Without the rules (PCRE2 cannot be loaded) nothing of the text can be shown to be
// safe, and all of it is withheld.
void scrub_in_place(std::string& text) {
    const auto& compiled = compiled_rules();
    if (!compiled) {
        text = withheld_text;
        return;
    }
    if (!is_ascii(text) && !base::is_valid_utf8(text)) text = base::to_utf8_lossy(text);
    std::string replaced;
    for (const CompiledRule& rule : compiled->rules) {
        if (text.find(rule.required) == std::string::npos) continue;
        if (replace_all(*compiled->pcre2, rule, text, replaced)) text.swap(replaced);
    }
}

void scrub_string_in_place(base::Json& value) {
    if (value.is_string()) scrub_in_place(value.get_ref<std::string&>());
}

void scrub_frame_paths(base::Json& stacktrace) {
    if (!stacktrace.is_object()) return;
    auto frames = stacktrace.find("frames");
    if (frames == stacktrace.end() || !frames->is_array()) return;
    for (auto& frame : *frames) {
        if (!frame.is_object()) continue;
        for (const char* key : {"filename", "abs_path"}) {
            if (auto field = frame.find(key); field != frame.end()) scrub_string_in_place(*field);
        }
    }
}

void scrub_message(base::Json& message) {
    if (message.is_string()) {
        scrub_string_in_place(message);
    } else if (message.is_object()) {
        // The structured form of the same message: its text and the values in it.
        for (const char* key : {"formatted", "message", "params"}) {
            if (auto field = message.find(key); field != message.end()) scrub_value(*field);
        }
    }
}

void scrub_event_in_place(Event& event) {
    if (!event.is_object()) return;
    auto tags = event.find("tags");
    if (tags == event.end() || !tags->is_object()) {
        event["tags"] = base::Json::object();
        tags = event.find("tags");
    }
    (*tags)["process"] = std::string(process_tag);

    if (auto message = event.find("message"); message != event.end()) scrub_message(*message);
    if (base::Json* exceptions = event_list(event, "exception")) {
        for (auto& exception : *exceptions) {
            if (!exception.is_object()) continue;
            if (auto value = exception.find("value"); value != exception.end()) scrub_string_in_place(*value);
            if (auto stacktrace = exception.find("stacktrace"); stacktrace != exception.end()) {
                scrub_frame_paths(*stacktrace);
            }
        }
    }
    if (auto stacktrace = event.find("stacktrace"); stacktrace != event.end()) scrub_frame_paths(*stacktrace);
    if (base::Json* breadcrumbs = event_list(event, "breadcrumbs")) {
        for (auto& breadcrumb : *breadcrumbs) scrub_breadcrumb(breadcrumb);
    }
    if (auto extra = event.find("extra"); extra != event.end() && extra->is_object()) {
        for (auto& [key, value] : extra->items()) scrub_value(value);
    }
}

}  // namespace

std::expected<void, std::string> load_scrub_rules() {
    const auto& compiled = compiled_rules();
    if (!compiled) return std::unexpected(compiled.error());
    return {};
}

const Rule* Rules::begin() const {
    compiled_rules();
    return RULE_TABLE.data();
}

const Rule* Rules::end() const { return begin() + RULE_TABLE.size(); }

std::size_t Rules::size() const { return RULE_TABLE.size(); }

const Rule& Rules::operator[](std::size_t index) const { return begin()[index]; }

std::string scrub_string(std::string_view text) {
    std::string scrubbed(text);
    scrub_in_place(scrubbed);
    return scrubbed;
}

void scrub_value(base::Json& value) {
    if (value.is_string()) {
        scrub_string_in_place(value);
    } else if (value.is_array() || value.is_object()) {
        for (auto& element : value) scrub_value(element);
    }
}

void scrub_breadcrumb(Breadcrumb& breadcrumb) {
    if (!breadcrumb.is_object()) return;
    if (auto message = breadcrumb.find("message"); message != breadcrumb.end()) scrub_string_in_place(*message);
    if (auto data = breadcrumb.find("data"); data != breadcrumb.end() && data->is_object()) {
        for (auto& [key, value] : data->items()) scrub_value(value);
    }
}

Event scrub_event(Event event) {
    try {
        scrub_event_in_place(event);
    } catch (...) {
        // Only running out of memory lands here. The report still goes out, but
        // without the parts that could not be scrubbed.
        if (event.is_object()) {
            for (const char* key : {"message", "exception", "stacktrace", "breadcrumbs", "extra"}) event.erase(key);
        }
    }
    return event;
}

Breadcrumb scrub_breadcrumb_hook(Breadcrumb breadcrumb) {
    try {
        scrub_breadcrumb(breadcrumb);
    } catch (...) {
        if (breadcrumb.is_object()) {
            breadcrumb.erase("message");
            breadcrumb.erase("data");
        }
    }
    return breadcrumb;
}

}  // namespace telemetry
