// Installing bundles over an application folder on disk, and the bundles that must be
// refused with the installed application left as it was.

#include <sys/wait.h>

#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "support/case_name.hpp"
#include "support/process_fixtures.hpp"
#include "updater/component/install.hpp"

namespace updater_test {
namespace {

using updater::component::install_bundle;
using updater::component::installed_application;
using updater::component::InstallLimits;
using updater::component::InstallTarget;
using updater::component::staging_folder;

// Lists one level only, hidden names included, so a staging folder left beside the application
// shows up in the result. The order in which a directory iterator yields names is unspecified, and
// the sort is what lets callers compare with a fixed list.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& item : fs::directory_iterator(folder)) names.push_back(item.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Every test gets a fresh temporary folder whose `apps` subfolder holds version 1.4.0 and nothing
// else. Tests tell the outcomes apart by version: 1.4.0 is the installed application, 1.5.0 the
// bundle, and 1.3.0 a leftover in the staging folder.
class Install : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(apps);
        write_app(apps, app_entries("1.4.0"));
    }

    // Members are initialised in declaration order: `apps` is built from `dir` and `target` from
    // `apps`, so these three must keep their order.
    test_support::TempDir dir;
    const fs::path apps = dir / "apps";
    // The executable is given relative to the application folder, not as a full path; tests that
    // run it join the two.
    const InstallTarget target{apps / "Kelowyn.app", "kelowyn"};
};

TEST_F(Install, the_new_application_takes_the_old_ones_place_and_the_old_one_is_removed) {
    // Running the old program first proves that the fixture works, so the changed output further
    // down can only come from the install.
    ASSERT_EQ(output_of(target.app_folder / "kelowyn"), "1.4.0\n");
    const auto installed = install_bundle(make_bundle(app_entries("1.5.0")), target);
    ASSERT_TRUE(installed.has_value()) << installed.error();
    EXPECT_EQ(tree_of(target.app_folder), app_tree("1.5.0"));
    EXPECT_EQ(output_of(target.app_folder / "kelowyn"), "1.5.0\n");
    // The staging folder lies in `apps` too, so this single name shows that both the old
    // application and the staging folder are gone.
    EXPECT_EQ(names_in(apps), std::vector<std::string>{"Kelowyn.app"});
}

TEST_F(Install, a_bundle_whose_folder_has_another_name_installs_under_the_installed_name) {
    // The second argument names the top folder inside the bundle. The tree comparison below takes
    // no folder name, so the name is checked separately by listing `apps`.
    const auto installed = install_bundle(make_bundle(app_entries("1.5.0", "Kelowyn Beta.app")), target);
    ASSERT_TRUE(installed.has_value()) << installed.error();
    EXPECT_EQ(tree_of(target.app_folder), app_tree("1.5.0"));
    EXPECT_EQ(names_in(apps), std::vector<std::string>{"Kelowyn.app"});
}

TEST_F(Install, a_staging_folder_left_by_an_interrupted_install_is_cleared_first) {
    // The leftover is a third version, different from both the installed one and the bundle, so a
    // file of it that slipped into the result would not pass for either.
    write_app(staging_folder(target.app_folder), app_entries("1.3.0"));
    const auto installed = install_bundle(make_bundle(app_entries("1.5.0")), target);
    ASSERT_TRUE(installed.has_value()) << installed.error();
    EXPECT_EQ(tree_of(target.app_folder), app_tree("1.5.0"));
    EXPECT_EQ(names_in(apps), std::vector<std::string>{"Kelowyn.app"});
}

// An old application of many files is removed on several threads; its links are removed
// and never followed, so what they lead to outside stays.
TEST_F(Install, a_large_old_application_is_removed_whole_without_following_its_links) {
    // This folder lies beside `apps`, outside everything the install may replace, and is reached
    // only through the links made below.
    const fs::path outside = dir / "outside";
    test_support::write_file(outside / "kept", "kept");
    // Five folders of 300 files and two links each make 1,500 files and 10 links to remove. The
    // files are written before the links because a link can only be created once `part` exists.
    for (int folder = 0; folder < 5; ++folder) {
        const fs::path part = target.app_folder / "resources" / ("part" + std::to_string(folder));
        for (int file = 0; file < 300; ++file) test_support::write_file(part / ("file" + std::to_string(file)), "x");
        // Both kinds of link are needed: removal that descends into a linked folder would delete
        // `kept`, and so would removal that resolves a linked file to its target.
        fs::create_directory_symlink(outside, part / "outside-folder");
        fs::create_symlink(outside / "kept", part / "outside-file");
    }
    const auto installed = install_bundle(make_bundle(app_entries("1.5.0")), target);
    ASSERT_TRUE(installed.has_value()) << installed.error();
    EXPECT_EQ(tree_of(target.app_folder), app_tree("1.5.0"));
    EXPECT_EQ(names_in(apps), std::vector<std::string>{"Kelowyn.app"});
    EXPECT_EQ(test_support::read_file(outside / "kept"), "kept");
    // The content check above shows that `kept` survived; this one shows that nothing was added
    // beside it either.
    EXPECT_EQ(names_in(outside), std::vector<std::string>{"kept"});
}

TEST_F(Install, a_bundle_of_exactly_as_many_entries_as_the_limit_allows_is_installed) {
    const auto entries = app_entries("1.5.0");
    // The limit is inclusive: 5 entries with a limit of 5 pass, while the refusal case with a
    // limit of 4 fails on the same bundle. Only `max_entries` is set, so the other limit keeps its
    // default.
    const auto installed = install_bundle(make_bundle(entries), target, InstallLimits{.max_entries = entries.size()});
    ASSERT_TRUE(installed.has_value()) << installed.error();
    EXPECT_EQ(tree_of(target.app_folder), app_tree("1.5.0"));
}

TEST_F(Install, an_installed_folder_that_does_not_exist_is_an_error) {
    // `apps` exists but `Other.app` was never created in it. The install replaces an application
    // that is there and does not create a first one, even from a good bundle.
    const auto installed = install_bundle(make_bundle(app_entries("1.5.0")), {apps / "Other.app", "kelowyn"});
    ASSERT_FALSE(installed.has_value());
    EXPECT_EQ(installed.error(), "the installed application " + (apps / "Other.app").string() + " is not a folder");
}

// The cases fill these fields by position, so their order is part of how the table is read. A case
// that stops after `error` gets the good bundle and the default limits.
struct RefusalCase {
    std::string name;
    std::vector<Entry> extra;  // added to the entries of a good bundle
    // A part of the expected message, not the whole of it: the test searches for it inside the
    // error.
    std::string error;
    // Leaving this out and passing `{}` differ: left out, the case starts from the good bundle;
    // with `{}` it starts from a bundle of no entries, as in `no_application_folder`.
    std::vector<Entry> entries = app_entries("1.5.0");
    InstallLimits limits = {};
};

// Used to swap the executable for a bad one: the good entry is taken out here and the case adds
// its replacement through `extra`, so the bundle never holds two entries for that path. A path
// that matches nothing leaves the list unchanged.
std::vector<Entry> app_entries_without(const std::string& path) {
    auto entries = app_entries("1.5.0");
    std::erase_if(entries, [&](const Entry& entry) { return entry.path == path; });
    return entries;
}

// A good bundle, then an entry that the unpacking itself refuses (a file written through
// a link), then `after`. A limit that `after` passes must be found before that entry is
// reached: before anything is written.
std::vector<Entry> refused_entry_then(std::vector<Entry> after) {
    auto entries = app_entries("1.5.0");
    // These two entries bring the good bundle's 5 to 7. With a limit of 7 and one entry in
    // `after`, the eighth passes the limit, yet the seventh is the one unpacking refuses. Checking
    // while writing would therefore report "cannot be unpacked" instead of the limit.
    entries.push_back({"Kelowyn.app/up", EntryKind::Symlink, "resources"});
    entries.push_back({"Kelowyn.app/up/x", EntryKind::File, "x"});
    entries.insert(entries.end(), after.begin(), after.end());
    return entries;
}

// Each file declares `size` bytes but is given only the content "x". Two of 400,000 bytes each fit
// a limit of 500,000 singly, while their declared sum of 800,000 does not, so the refusal depends
// on adding up declared sizes rather than stored data.
std::vector<Entry> sparse_files(int count, std::int64_t size) {
    std::vector<Entry> entries;
    for (int i = 0; i < count; ++i) {
        entries.push_back({"Kelowyn.app/sparse" + std::to_string(i), EntryKind::SparseFile, "x", 0644, size});
    }
    return entries;
}

// Deriving from `Install` gives every case its own temporary folder with 1.4.0 installed, so no
// case can see what another left behind.
class InstallRefusal : public Install, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(InstallRefusal, leaves_the_installed_application_whole_and_nothing_behind) {
    // A copy, because the parameter is const and shared. The extra entries go after the case's
    // own, which the cases about a link arriving after the files rely on.
    auto entries = GetParam().entries;
    entries.insert(entries.end(), GetParam().extra.begin(), GetParam().extra.end());
    const auto installed = install_bundle(make_bundle(entries), target, GetParam().limits);
    ASSERT_FALSE(installed.has_value());
    EXPECT_NE(installed.error().find(GetParam().error), std::string::npos) << installed.error();
    // The three checks widen step by step: the installed files are unchanged, no staging folder
    // remains beside them, and nothing was written next to `apps` by an entry that climbed out.
    EXPECT_EQ(tree_of(target.app_folder), app_tree("1.4.0"));
    EXPECT_EQ(names_in(apps), std::vector<std::string>{"Kelowyn.app"});
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"apps"});
}

// The case of the link through a link needs real resolution. `a/b/up` points to `../..`, the
// application folder itself, which is allowed. `a/b/out` points to `up/../outside`: read as text
// that is `a/b/outside`, inside the folder, but following `up` first and then `..` ends one level
// above it. For the byte limit, 600,000 bytes in one file pass 500,000, and so do two files of
// 300,000 that would each fit alone.
INSTANTIATE_TEST_SUITE_P(
    Cases, InstallRefusal,
    ::testing::Values(
        RefusalCase{"dot_dot_inside", {{"Kelowyn.app/../outside", EntryKind::File, "x"}}, "climbs out with \"..\""},
        RefusalCase{"dot_dot_first", {{"../outside", EntryKind::File, "x"}}, "climbs out with \"..\""},
        RefusalCase{"absolute_path", {{"/tmp/kelo-outside", EntryKind::File, "x"}}, "has an absolute path"},
        RefusalCase{"link_to_an_absolute_path", {{"Kelowyn.app/etc", EntryKind::Symlink, "/etc"}}, "links to \"/etc\""},
        RefusalCase{"link_that_climbs_out", {{"Kelowyn.app/up", EntryKind::Symlink, "../.."}}, "links to \"../..\""},
        RefusalCase{"link_through_a_link_that_resolves_outside",
                    {{"Kelowyn.app/a/b/", EntryKind::Folder, "", 0755},
                     {"Kelowyn.app/a/b/up", EntryKind::Symlink, "../.."},
                     {"Kelowyn.app/a/b/out", EntryKind::Symlink, "up/../outside"}},
                    "link a/b/out resolves outside the application folder"},
        RefusalCase{"file_written_through_a_link", {{"Kelowyn.app/resources/current/../../../outside", EntryKind::File, "x"}},
                    "climbs out"},
        RefusalCase{"file_below_a_link_to_a_folder",
                    {{"Kelowyn.app/up", EntryKind::Symlink, "resources"}, {"Kelowyn.app/up/x", EntryKind::File, "x"}},
                    "cannot be unpacked"},
        RefusalCase{"hard_link_out", {{"Kelowyn.app/h", EntryKind::Hardlink, "../outside"}}, "is a hard link to"},
        RefusalCase{"hard_link_to_another_folder", {{"Kelowyn.app/h", EntryKind::Hardlink, "Other.app/kelowyn"}},
                    "is a hard link to"},
        RefusalCase{"character_device", {{"Kelowyn.app/null", EntryKind::CharacterDevice, ""}}, "a device, a pipe or a socket"},
        RefusalCase{"fifo", {{"Kelowyn.app/pipe", EntryKind::Fifo, ""}}, "a device, a pipe or a socket"},
        RefusalCase{"second_top_folder", {{"Other.app/kelowyn", EntryKind::File, "x", 0755}},
                    "lies beside the application folder \"Kelowyn.app\""},
        RefusalCase{"top_folder_without_app", {}, "is not inside an application folder", app_entries("1.5.0", "Kelowyn")},
        RefusalCase{"file_at_the_top", {}, "is not inside an application folder", {{"README", EntryKind::File, "x"}}},
        RefusalCase{"no_application_folder", {}, "the bundle holds no application folder", {}},
        RefusalCase{"executable_missing", {}, "the bundle has no executable kelowyn", app_entries_without("Kelowyn.app/kelowyn")},
        RefusalCase{"executable_not_executable",
                    {{"Kelowyn.app/kelowyn", EntryKind::File, "#!/bin/sh\n", 0644}},
                    "the bundle has no executable kelowyn", app_entries_without("Kelowyn.app/kelowyn")},
        RefusalCase{"executable_only_for_the_group_and_others",
                    {{"Kelowyn.app/kelowyn", EntryKind::File, "#!/bin/sh\n", 0036}},
                    "the bundle has no executable kelowyn", app_entries_without("Kelowyn.app/kelowyn")},
        RefusalCase{"executable_a_link",
                    {{"Kelowyn.app/kelowyn", EntryKind::Symlink, "resources/sidecar/dist/index.js"}},
                    "the bundle has no executable kelowyn", app_entries_without("Kelowyn.app/kelowyn")},
        RefusalCase{"more_bytes_than_the_limit",
                    {{"Kelowyn.app/big", EntryKind::File, std::string(600'000, 'x')}},
                    "the bundle unpacks to more than 500000 bytes", app_entries("1.5.0"),
                    InstallLimits{.max_unpacked_bytes = 500'000, .max_entries = 100}},
        RefusalCase{"more_entries_than_the_limit", {}, "the bundle holds more than 3 entries", app_entries("1.5.0"),
                    InstallLimits{.max_unpacked_bytes = 500'000, .max_entries = 3}},
        // app_entries holds 5 entries.
        RefusalCase{"one_entry_more_than_the_limit", {}, "the bundle holds more than 4 entries", app_entries("1.5.0"),
                    InstallLimits{.max_unpacked_bytes = 500'000, .max_entries = 4}},
        RefusalCase{"more_entries_than_the_limit_found_before_any_is_written", {},
                    "the bundle holds more than 7 entries", refused_entry_then({{"Kelowyn.app/y", EntryKind::File, "y"}}),
                    InstallLimits{.max_unpacked_bytes = 500'000, .max_entries = 7}},
        RefusalCase{"declared_sizes_past_the_limit_found_before_anything_is_written", {},
                    "the bundle unpacks to more than 500000 bytes",
                    refused_entry_then({{"Kelowyn.app/a", EntryKind::File, std::string(300'000, '\0')},
                                        {"Kelowyn.app/b", EntryKind::File, std::string(300'000, '\0')}}),
                    InstallLimits{.max_unpacked_bytes = 500'000, .max_entries = 100}},
        RefusalCase{"sparse_files_whose_declared_sizes_pass_the_limit", sparse_files(2, 400'000),
                    "the bundle unpacks to more than 500000 bytes", app_entries("1.5.0"),
                    InstallLimits{.max_unpacked_bytes = 500'000, .max_entries = 100}},
        RefusalCase{"top_entry_a_link_to_itself_alone", {}, "\"Kelowyn.app\" is a link where the application folder belongs",
                    top_link_entries(".", false)},
        RefusalCase{"top_entry_a_link_to_itself_before_the_files", {},
                    "\"Kelowyn.app\" is a link where the application folder belongs", top_link_entries(".", true)},
        RefusalCase{"top_entry_a_link_to_its_parent", {}, "\"Kelowyn.app\" is a link where the application folder belongs",
                    top_link_entries("..", true)},
        RefusalCase{"top_entry_a_link_to_a_name", {}, "\"Kelowyn.app\" is a link where the application folder belongs",
                    top_link_entries("x", true)},
        RefusalCase{"top_entry_a_link_after_the_files", {{"Kelowyn.app", EntryKind::Symlink, "."}},
                    "\"Kelowyn.app\" is a link where the application folder belongs"},
        RefusalCase{"top_entry_a_hard_link_after_the_files", {{"Kelowyn.app", EntryKind::Hardlink, "Kelowyn.app/kelowyn"}},
                    "\"Kelowyn.app\" is a link where the application folder belongs"},
        RefusalCase{"top_entry_a_file", {},
                    "\"Kelowyn.app\" is not a folder but stands where the application folder belongs",
                    {{"Kelowyn.app", EntryKind::File, "#!/bin/sh\n", 0755}}}),
    test_support::case_name);

TEST_F(Install, bytes_that_are_not_a_gzip_compressed_tar_archive_are_refused) {
    // The explicit length keeps the zero byte inside the third input; built from the pointer
    // alone, the string would end after three bytes. The 12 counts four escaped bytes, seven
    // letters and the literal's own terminating zero.
    const std::string not_archives[] = {"", "not an archive at all", std::string("\x1f\x8b\x08\x00garbage", 12)};
    for (const auto& bytes : not_archives) {
        const auto installed = install_bundle(bytes_of(bytes), target);
        ASSERT_FALSE(installed.has_value());
        EXPECT_NE(installed.error().find(".tar.gz archive"), std::string::npos) << installed.error();
        // Checked after each input, since all of them run against the same installed folder
        // without a reinstall in between.
        EXPECT_EQ(tree_of(target.app_folder), app_tree("1.4.0"));
        EXPECT_EQ(names_in(apps), std::vector<std::string>{"Kelowyn.app"});
    }
}

// The installer opens libarchive only when it unpacks a bundle. A program whose loader
// finds, under the library's name, a file that is no library (here through
// LD_LIBRARY_PATH, which the loader searches first) starts, and its install fails with the
// loader's complaint before anything on disk is touched: the installed application and
// the staging folder of an earlier install stay as they were.
TEST_F(Install, a_program_that_cannot_open_the_archive_library_fails_the_install_and_touches_nothing) {
    // The bundle is a good one, so the library is the only thing that can fail. It goes to disk
    // because the install runs in a child process: the loader reads LD_LIBRARY_PATH when a program
    // starts, and changing it in this process would come too late.
    const fs::path bundle = dir / "bundle.tar.gz";
    const auto bytes = make_bundle(app_entries("1.5.0"));
    test_support::write_file(bundle, std::string(bytes.begin(), bytes.end()));
    const fs::path libraries = dir / "libraries";
    test_support::write_file(libraries / KELO_ARCHIVE_SONAME, "not a library");
    // An install that gets as far as clearing the staging folder would remove this, so its
    // survival shows that the failure came earlier.
    write_app(staging_folder(target.app_folder), app_entries("1.3.0"));

    std::vector<std::string> environment{"LD_LIBRARY_PATH=" + libraries.string()};
    for (char** variable = environ; *variable != nullptr; ++variable) {
        // An inherited LD_LIBRARY_PATH is dropped, so the child cannot see two values for it. The
        // "=" in the prefix keeps other variables whose names merely begin the same way.
        if (!std::string_view(*variable).starts_with("LD_LIBRARY_PATH=")) environment.emplace_back(*variable);
    }
    const fs::path log = dir / "install.log";
    const pid_t child = test_support::spawn_logged(
        {INSTALL_CHILD, bundle.string(), target.app_folder.string(), target.executable.string()}, environment, log,
        dir.path());
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    const std::string printed = test_support::read_file(log);
    // The exit code means something only when the child exited by itself, so death by a signal is
    // ruled out first. The child's output is attached to each check, as it is the only trace of
    // what went wrong there.
    ASSERT_TRUE(WIFEXITED(status)) << printed;
    EXPECT_EQ(WEXITSTATUS(status), 1) << printed;
    // Only the beginning is fixed: the soname, then the full path of the file the loader tried,
    // which proves that it was the planted one. The loader's own wording follows and is not
    // compared.
    const std::string expected = std::string("cannot load ") + KELO_ARCHIVE_SONAME + ": " +
                                 (libraries / KELO_ARCHIVE_SONAME).string() + ": ";
    EXPECT_TRUE(printed.starts_with(expected)) << printed;
    // One newline means one line of output: the complaint is printed once, with nothing after it.
    EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1) << printed;
    EXPECT_EQ(tree_of(target.app_folder), app_tree("1.4.0"));
    EXPECT_EQ(tree_of(staging_folder(target.app_folder) / "Kelowyn.app"), app_tree("1.3.0"));
    // The dot sorts before the capital letter, so the staging folder comes first. The outer
    // parentheses are needed because the macro would otherwise split its arguments at the comma
    // inside the braces.
    EXPECT_EQ(names_in(apps), (std::vector<std::string>{".Kelowyn.app.update", "Kelowyn.app"}));
}

struct AncestorCase {
    std::string name;
    std::string executable;
    // Empty when no ancestor qualifies and an error is expected instead.
    std::optional<std::pair<std::string, std::string>> found;  // folder and executable inside it
};

// Nothing here creates the paths in the cases, so the answer has to come from the path's text and
// not from what is on disk.
class InstalledApplication : public ::testing::TestWithParam<AncestorCase> {};

TEST_P(InstalledApplication, is_the_first_ancestor_whose_extension_is_exactly_app) {
    const auto target = installed_application(GetParam().executable);
    // Must stop the test on a mismatch: the lines below read `found` whenever `target` has a
    // value, which is only valid if both are set.
    ASSERT_EQ(target.has_value(), GetParam().found.has_value());
    if (!target) {
        EXPECT_EQ(target.error(), "the program " + GetParam().executable + " is not inside an application folder");
        return;
    }
    EXPECT_EQ(target->app_folder, GetParam().found->first);
    // The executable is what remains of the path below the folder found, so
    // `/opt/Kelowyn.app/bin/kelowyn` gives `bin/kelowyn`, not just the file name.
    EXPECT_EQ(target->executable, GetParam().found->second);
}

// The search goes upwards from the executable, so `Inner.app` is met before `Outer.app`. The
// extension starts at the last dot: `x..app` has `.app`, and `Kelowyn.apps` has `.apps`, which
// does not match. A name whose only dot is its first character has no extension at all, which
// rules out `/opt/.app`. Case counts, so `.APP` is refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, InstalledApplication,
    ::testing::Values(
        AncestorCase{"beside_the_executable", "/opt/Kelowyn.app/kelowyn", {{"/opt/Kelowyn.app", "kelowyn"}}},
        AncestorCase{"deeper_inside", "/opt/Kelowyn.app/bin/kelowyn", {{"/opt/Kelowyn.app", "bin/kelowyn"}}},
        AncestorCase{"the_nearest_of_two", "/opt/Outer.app/Inner.app/kelowyn", {{"/opt/Outer.app/Inner.app", "kelowyn"}}},
        AncestorCase{"two_dots_before_app", "/opt/x..app/kelowyn", {{"/opt/x..app", "kelowyn"}}},
        AncestorCase{"upper_case_extension", "/opt/Kelowyn.APP/kelowyn", std::nullopt},
        AncestorCase{"hidden_folder_named_app", "/opt/.app/kelowyn", std::nullopt},
        AncestorCase{"longer_extension", "/opt/Kelowyn.apps/kelowyn", std::nullopt},
        AncestorCase{"no_application_folder", "/usr/bin/kelowyn", std::nullopt}),
    test_support::case_name);

}  // namespace
}  // namespace updater_test
