/*
 * Checks how a path is cleaned, followed through symbolic links and matched against allow and
 * forbid patterns before it is admitted. The table of cases covers the purely textual step, where
 * a path is joined to a base or refused. The fixture then builds a real folder tree with links and
 * asks for admission, expecting the followed path back or nothing. The last tests cover scopes
 * built without a disk tree, the cache folder lookup and the expansion of pattern variables.
 */
#include "shell/path_scope.hpp"

#include <unistd.h>

#include <climits>

#include <gtest/gtest.h>

#include "shell/file_access.hpp"
#include "support/case_name.hpp"
#include "support/temp_dir.hpp"

namespace shell {
namespace {

namespace fs = std::filesystem;

struct CleanCase {
    std::string name;
    std::string path;
    // Without a base a relative path has nothing to stand on and is refused; an absolute path
    // needs none.
    std::optional<std::string> base;
    // The expected cleaned path; none means the path must be refused.
    std::optional<std::string> clean;
};

class AbsoluteClean : public testing::TestWithParam<CleanCase> {};

TEST_P(AbsoluteClean, joins_and_cleans_or_refuses) {
    const auto& c = GetParam();
    // An absent base must stay absent instead of becoming an empty string. The view points into
    // the test parameter, which outlives the call.
    const auto base = c.base ? std::optional<std::string_view>(*c.base) : std::nullopt;
    EXPECT_EQ(absolute_clean(c.path, base), c.clean);
}

// PATH_MAX counts the terminating zero, so a slash plus PATH_MAX - 2 letters (PATH_MAX - 1 bytes)
// passes and one letter more is refused. The limit applies after joining: "/c/app", a slash and
// PATH_MAX - 4 letters make PATH_MAX + 3 bytes. The cases with a zero byte give an explicit
// length, since the string would otherwise end at that byte. A ".." component is refused, not
// resolved, even where the result would be a valid path.
INSTANTIATE_TEST_SUITE_P(Cases, AbsoluteClean,
                         testing::Values(CleanCase{"absolute", "/a/b", std::nullopt, "/a/b"},
                                         CleanCase{"doubled_slashes_and_dots", "//a/./b//", std::nullopt, "/a/b"},
                                         CleanCase{"relative_with_base", "media/x.mp4", "/c/app", "/c/app/media/x.mp4"},
                                         CleanCase{"relative_without_base", "media/x.mp4", std::nullopt, std::nullopt},
                                         CleanCase{"parent_name", "/c/app/../etc", std::nullopt, std::nullopt},
                                         CleanCase{"parent_name_in_relative", "media/../../x", "/c/app", std::nullopt},
                                         CleanCase{"dots_in_a_name_are_fine", "/c/app/a..b", std::nullopt,
                                                   "/c/app/a..b"},
                                         CleanCase{"root", "/", std::nullopt, "/"},
                                         CleanCase{"nul_byte", std::string("/c/app/a.txt\0.png", 18), std::nullopt,
                                                   std::nullopt},
                                         CleanCase{"nul_byte_in_the_base", "a.txt", std::string("/c/\0app", 8),
                                                   std::nullopt},
                                         CleanCase{"just_below_the_system_limit", "/" + std::string(PATH_MAX - 2, 'a'),
                                                   std::nullopt, "/" + std::string(PATH_MAX - 2, 'a')},
                                         CleanCase{"at_the_system_limit", "/" + std::string(PATH_MAX - 1, 'a'),
                                                   std::nullopt, std::nullopt},
                                         CleanCase{"joined_past_the_system_limit", std::string(PATH_MAX - 4, 'a'),
                                                   "/c/app", std::nullopt},
                                         CleanCase{"far_past_the_system_limit", "/" + std::string(800 * 1024, 'a'),
                                                   std::nullopt, std::nullopt}),
                         test_support::case_name);

// A temporary tree with an allowed cache folder and a sibling folder outside it. Each test adds
// its own links, so the tree is built afresh every time.
class ScopeOnDisk : public testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(cache / "media");
        fs::create_directories(outside);
        test_support::write_file(cache / "media" / "a.txt", "a");
        test_support::write_file(outside / "secret.txt", "s");
        scope.allow(glob_escape(cache.native()));
        scope.allow(glob_escape(cache.native()) + "/**");
    }

    // Returns the path as admitted, with links followed, so tests compare where it really leads
    // and not just whether it passed.
    std::optional<std::string> admitted(const fs::path& path, LastLink last = LastLink::Follow) {
        return admit({&scope}, path.native(), last);
    }

    // Must be declared before the two paths, which are initialised from it in declaration order.
    test_support::TempDir dir;
    fs::path cache = dir / "cache" / "app";
    fs::path outside = dir / "outside";
    PathScope scope;
};

TEST_F(ScopeOnDisk, admits_the_folder_and_everything_below_it_but_hidden_names) {
    EXPECT_EQ(admitted(cache), cache.native());
    EXPECT_EQ(admitted(cache / "media" / "a.txt"), (cache / "media" / "a.txt").native());
    // Neither "new" nor "deep.bin" exists; a path about to be created can be admitted too.
    EXPECT_EQ(admitted(cache / "media" / "new" / "deep.bin"), (cache / "media" / "new" / "deep.bin").native());
    EXPECT_FALSE(admitted(cache / ".hidden"));
    EXPECT_FALSE(admitted(cache / ".git" / "config"));
    EXPECT_FALSE(admitted(outside / "secret.txt"));
    // Allowing a folder does not open its parent.
    EXPECT_FALSE(admitted(dir / "cache"));
}

TEST_F(ScopeOnDisk, a_link_inside_that_leads_outside_is_refused) {
    fs::create_directory_symlink(outside, cache / "escape");
    fs::create_symlink(outside / "secret.txt", cache / "secret-link");
    EXPECT_FALSE(admitted(cache / "escape" / "secret.txt"));
    EXPECT_FALSE(admitted(cache / "secret-link"));
    // A link that does not point anywhere yet still may not lead a write outside.
    fs::create_symlink(outside / "planted.txt", cache / "dangling");
    EXPECT_FALSE(admitted(cache / "dangling"));
}

// With Keep the last component is not followed, so the result is the link's own path inside the
// cache, though its target lies outside.
TEST_F(ScopeOnDisk, the_link_itself_may_be_named_when_its_target_is_not_followed) {
    fs::create_symlink(outside / "secret.txt", cache / "secret-link");
    EXPECT_EQ(admitted(cache / "secret-link", LastLink::Keep), (cache / "secret-link").native());
}

TEST_F(ScopeOnDisk, a_link_inside_that_stays_inside_is_followed) {
    fs::create_directory_symlink(cache / "media", cache / "alias");
    EXPECT_EQ(admitted(cache / "alias" / "a.txt"), (cache / "media" / "a.txt").native());
}

// The path as written has no hidden name; only following the link brings up ".private", so the
// hidden rule has to hold for the followed path.
TEST_F(ScopeOnDisk, a_link_to_a_hidden_name_inside_is_refused) {
    fs::create_directories(cache / ".private");
    fs::create_directory_symlink(cache / ".private", cache / "public");
    EXPECT_FALSE(admitted(cache / "public" / "x"));
}

// The pattern is spelled through a link, but the admitted path is the real one. Both spellings
// must therefore be reconciled, or a cache folder reached through a link would refuse its own
// files.
TEST_F(ScopeOnDisk, a_linked_cache_folder_keeps_working) {
    const fs::path real = dir / "real-cache";
    fs::create_directories(real / "app");
    test_support::write_file(real / "app" / "f.txt", "f");
    fs::create_directory_symlink(real, dir / "linked");
    PathScope linked;
    linked.allow(glob_escape((dir / "linked" / "app").native()) + "/**");
    EXPECT_EQ(admit({&linked}, (dir / "linked" / "app" / "f.txt").native()), (real / "app" / "f.txt").native());
}

TEST_F(ScopeOnDisk, relative_and_absolute_link_targets_are_followed_from_where_they_lie) {
    fs::create_directories(cache / "media" / "sub");
    fs::create_symlink("../a.txt", cache / "media" / "sub" / "up");
    fs::create_directory_symlink(cache / "media", cache / "absolute");
    // "../a.txt" counts from "media/sub", where the link lies, giving "media/a.txt".
    EXPECT_EQ(follow_links((cache / "media" / "sub" / "up").native()), (cache / "media" / "a.txt").native());
    // Two links in one path: "absolute" leads to "media" first, then "up" is resolved from there.
    EXPECT_EQ(follow_links((cache / "absolute" / "sub" / "up").native()), (cache / "media" / "a.txt").native());
    EXPECT_EQ(follow_links((cache / "absolute" / "new" / "x").native()), (cache / "media" / "new" / "x").native());
    // Below a file nothing exists; the names are kept as written.
    EXPECT_EQ(follow_links((cache / "media" / "a.txt" / "x").native()), (cache / "media" / "a.txt" / "x").native());
}

TEST_F(ScopeOnDisk, a_deep_path_is_followed_and_one_past_the_system_limit_refused) {
    std::string deep = cache.native();
    while (deep.size() + 2 < PATH_MAX) deep += "/d";
    // The loop stops at PATH_MAX - 2 or PATH_MAX - 1 bytes, the longest that fit. None of the "d"
    // folders exist, so the path comes back unchanged; two more bytes reach the limit.
    EXPECT_EQ(follow_links(deep), deep);
    EXPECT_EQ(follow_links(deep + "/d"), std::nullopt);
    // A link may not lengthen a path past the limit either.
    fs::create_directory_symlink(deep, cache / "long");
    // The path as written is short; it outgrows the limit only once "long" is replaced by its
    // target and 41 bytes follow.
    EXPECT_EQ(follow_links((cache / "long" / std::string(40, 'y')).native()), std::nullopt);
}

// Two links pointing at each other never reach an end, so following must give up with no result
// instead of running on.
TEST_F(ScopeOnDisk, links_that_loop_are_refused) {
    fs::create_symlink(cache / "b", cache / "a");
    fs::create_symlink(cache / "a", cache / "b");
    EXPECT_EQ(follow_links((cache / "a").native()), std::nullopt);
    EXPECT_FALSE(admitted(cache / "a"));
}

TEST_F(ScopeOnDisk, a_forbidden_pattern_wins_over_an_allowed_one) {
    scope.forbid(glob_escape((cache / "media").native()) + "/**");
    EXPECT_FALSE(admitted(cache / "media" / "a.txt"));
    // Forbidding "media" leaves its siblings in the cache admitted.
    EXPECT_TRUE(admitted(cache / "other.txt"));
}

// Children reaches exactly one level down, Recursive any depth, yet hidden names stay refused even
// there.
TEST(PathScope, folders_are_allowed_with_their_children_or_recursively) {
    PathScope scope;
    scope.allow_directory("/d/flat", PathScope::Depth::Children);
    scope.allow_directory("/d/deep", PathScope::Depth::Recursive);
    // A file is allowed by its literal name: the star matches only a star, so "one-two.txt" is
    // refused.
    scope.allow_file("/d/one*.txt");
    EXPECT_TRUE(scope.allows("/d/flat"));
    EXPECT_TRUE(scope.allows("/d/flat/a"));
    EXPECT_FALSE(scope.allows("/d/flat/a/b"));
    EXPECT_TRUE(scope.allows("/d/deep/a/b/c"));
    EXPECT_FALSE(scope.allows("/d/deep/.hidden"));
    EXPECT_TRUE(scope.allows("/d/one*.txt"));
    EXPECT_FALSE(scope.allows("/d/one-two.txt"));
}

TEST(CacheFolder, follows_xdg_cache_home_or_the_home_cache) {
    const char* old_xdg = std::getenv("XDG_CACHE_HOME");
    // Copied before the variable is changed, because setenv may invalidate the pointer getenv
    // returned.
    const std::optional<std::string> saved = old_xdg ? std::optional<std::string>(old_xdg) : std::nullopt;
    ::setenv("XDG_CACHE_HOME", "/x/cache", 1);
    EXPECT_EQ(app_cache_dir("com.example.app"), fs::path("/x/cache/com.example.app"));
    ::setenv("XDG_CACHE_HOME", "relative/cache", 1);  // not absolute: ignored
    const auto home_based = app_cache_dir("com.example.app");
    ::unsetenv("XDG_CACHE_HOME");
    ASSERT_TRUE(home_based.has_value());
    EXPECT_EQ(home_based->filename(), "com.example.app");
    // Only the last two names are compared, so the test does not depend on where the home folder
    // is.
    EXPECT_EQ(home_based->parent_path().filename(), ".cache");
    if (saved) ::setenv("XDG_CACHE_HOME", saved->c_str(), 1);
}

TEST(CacheFolder, patterns_with_an_unknown_or_unresolvable_variable_are_skipped) {
    const std::optional<fs::path> cache = fs::path("/x/c*che/app");
    EXPECT_EQ(expand_pattern("$APPCACHE/**", cache), "/x/c\\*che/app/**");
    EXPECT_EQ(expand_pattern("$APPCACHE", cache), "/x/c\\*che/app");
    // The whole name after the dollar sign counts; "$APPCACHEX" is not "$APPCACHE" followed by an
    // X.
    EXPECT_EQ(expand_pattern("$APPCACHEX", cache), std::nullopt);
    EXPECT_EQ(expand_pattern("$HOME/**", cache), std::nullopt);
    EXPECT_EQ(expand_pattern("$APPCACHE/**", std::nullopt), std::nullopt);
    // Without a cache folder the first pattern is dropped, and the one beside it still takes
    // effect.
    const PathScope scope = build_scope({"$APPCACHE/**", "/always"}, {}, std::nullopt);
    EXPECT_TRUE(scope.allows("/always"));
    EXPECT_FALSE(scope.allows("/x/c*che/app/a"));
}

}  // namespace
}  // namespace shell
