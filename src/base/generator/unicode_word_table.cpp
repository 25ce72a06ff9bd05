// Writes a C++ source with the code-point ranges of Unicode's word characters:
// Alphabetic, Mark, Decimal_Number, Connector_Punctuation and Join_Control. The
// classification comes from PCRE2's Unicode tables at build time, so the program
// itself needs no regular-expression library to answer "is this a word character".

#define PCRE2_CODE_UNIT_WIDTH 32
#include <pcre2.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace {

[[noreturn]] void fail(const std::string& message) {
    std::fprintf(stderr, "kelo_unicode_word_table: %s\n", message.c_str());
    std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) fail("usage: kelo_unicode_word_table <output .cpp>");
    const std::u32string pattern = U"^[\\p{Alphabetic}\\p{M}\\p{Nd}\\p{Pc}\\x{200C}\\x{200D}]$";
    int error = 0;
    PCRE2_SIZE offset = 0;
    pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                     PCRE2_UTF | PCRE2_UCP | PCRE2_NO_UTF_CHECK, &error, &offset, nullptr);
    if (code == nullptr) fail("the word class does not compile");
    pcre2_match_data* data = pcre2_match_data_create_from_pattern(code, nullptr);

    std::vector<std::pair<char32_t, char32_t>> ranges;
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        const PCRE2_UCHAR32 subject[1] = {c};
        if (pcre2_match(code, subject, 1, 0, PCRE2_NO_UTF_CHECK, data, nullptr) <= 0) continue;
        if (!ranges.empty() && ranges.back().second + 1 == c) ranges.back().second = c;
        else ranges.emplace_back(c, c);
    }
    pcre2_match_data_free(data);
    pcre2_code_free(code);
    if (ranges.size() < 100) fail("the word class came out implausibly small");

    const std::string output = argv[1];
    const std::string temporary = output + ".tmp";
    {
        std::ofstream out(temporary, std::ios::trunc);
        out << "// Generated at build time; do not edit.\n#include \"base/unicode_word.hpp\"\n\n"
            << "namespace base::unicode_word_detail {\n\nconst Range ranges[] = {\n";
        char line[64];
        for (const auto& [first, last] : ranges) {
            std::snprintf(line, sizeof line, "    {0x%X, 0x%X},\n", static_cast<unsigned>(first),
                          static_cast<unsigned>(last));
            out << line;
        }
        out << "};\nconst std::size_t range_count = " << ranges.size() << ";\n\n}  // namespace base::unicode_word_detail\n";
        out.flush();
        if (!out) fail("cannot write " + temporary);
    }
    if (std::rename(temporary.c_str(), output.c_str()) != 0) fail("cannot write " + output);
    return 0;
}
