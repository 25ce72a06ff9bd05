/*
 * Checks which path base_directory returns for a name, and which error text it returns when there
 * is none. The fixture places the home folder inside a temporary directory and clears the
 * variables, so the results don't depend on the session that runs the tests. A parameterised test
 * covers the defaults from a table. The other tests change one input on top of that state: the
 * variables, a user-dirs.dirs file, or the name and owner.
 */
#include "shell/base_directory.hpp"

#include <gtest/gtest.h>

#include "support/case_name.hpp"
#include "support/env.hpp"
#include "support/home.hpp"
#include "support/temp_dir.hpp"

namespace shell {
namespace {

namespace fs = std::filesystem;
using test_support::ScopedEnv;

// The XDG variables of the environment the places depend on, unset for each test.
class BaseDirectories : public testing::Test {
protected:
    // Keeps the owner fixed so that a test varies only the name. The id becomes the last component
    // of the app places, and the path is the answer for "resource". Tests of an incomplete owner
    // call base_directory directly.
    std::expected<fs::path, std::string> place(std::string_view name) {
        return base_directory(name, BaseDirectoryOwner{"com.example.app", fs::path("/opt/app/resources")});
    }

    // Declaration order matters here: home is built from dir, and scoped_home from home.
    // Destruction runs in reverse, so the environment objects are gone before the temporary
    // directory is.
    test_support::TempDir dir;
    fs::path home = dir / "home";
    test_support::ScopedHome scoped_home{home};
    ScopedEnv cache{"XDG_CACHE_HOME", std::nullopt};
    ScopedEnv config{"XDG_CONFIG_HOME", std::nullopt};
    ScopedEnv data{"XDG_DATA_HOME", std::nullopt};
    ScopedEnv state{"XDG_STATE_HOME", std::nullopt};
    ScopedEnv bin{"XDG_BIN_HOME", std::nullopt};
    ScopedEnv runtime{"XDG_RUNTIME_DIR", std::nullopt};
    ScopedEnv temp{"TMPDIR", std::nullopt};
};

struct PlaceCase {
    std::string name;
    std::string base_dir;
    std::string place;  // below the home folder (empty: the home folder itself), or absolute
};

// BaseDirectories already derives from testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would bring in a second Test base.
class DefaultPlaces : public BaseDirectories, public testing::WithParamInterface<PlaceCase> {};

TEST_P(DefaultPlaces, lie_below_the_home_folder_without_xdg_variables) {
    const auto& c = GetParam();
    // The empty place needs its own branch, because home / "" appends a trailing separator and the
    // result compares unequal to home.
    const fs::path expected = c.place.starts_with('/') ? fs::path(c.place) : c.place.empty() ? home : home / c.place;
    EXPECT_EQ(place(c.base_dir).value(), expected);
}

// Without a user-dirs.dirs file, desktop still falls back to Desktop below home, whereas document
// has no such fallback and is an error in a later test. The data and localData names share one
// folder, and so do their app variants.
INSTANTIATE_TEST_SUITE_P(
    Cases, DefaultPlaces,
    testing::Values(PlaceCase{"home", "home", ""}, PlaceCase{"cache", "cache", ".cache"},
                    PlaceCase{"config", "config", ".config"}, PlaceCase{"data", "data", ".local/share"},
                    PlaceCase{"local_data", "localData", ".local/share"}, PlaceCase{"log", "log", ".local/state"},
                    PlaceCase{"executable", "executable", ".local/bin"},
                    PlaceCase{"font", "font", ".local/share/fonts"}, PlaceCase{"desktop", "desktop", "Desktop"},
                    PlaceCase{"app_cache", "appCache", ".cache/com.example.app"},
                    PlaceCase{"app_config", "appConfig", ".config/com.example.app"},
                    PlaceCase{"app_data", "appData", ".local/share/com.example.app"},
                    PlaceCase{"app_local_data", "appLocalData", ".local/share/com.example.app"},
                    PlaceCase{"app_log", "appLog", ".local/state/com.example.app"},
                    PlaceCase{"temp", "temp", "/tmp"}, PlaceCase{"resource", "resource", "/opt/app/resources"}),
    test_support::case_name);

TEST_F(BaseDirectories, absolute_xdg_variables_move_the_places_and_relative_ones_are_ignored) {
    // These locals override the fixture's unset variables and are destroyed before them, at the
    // end of the test body.
    ScopedEnv cache_home("XDG_CACHE_HOME", "/x/cache");
    ScopedEnv data_home("XDG_DATA_HOME", "relative/data");
    ScopedEnv runtime_dir("XDG_RUNTIME_DIR", "/run/user/1000");
    ScopedEnv tmp("TMPDIR", "/var/tmp");
    EXPECT_EQ(place("appCache").value(), fs::path("/x/cache/com.example.app"));
    // The relative XDG_DATA_HOME is skipped, so the default .local/share applies and nothing is
    // resolved against the working directory.
    EXPECT_EQ(place("appData").value(), home / ".local/share/com.example.app");
    EXPECT_EQ(place("runtime").value(), fs::path("/run/user/1000"));
    EXPECT_EQ(place("temp").value(), fs::path("/var/tmp"));
}

TEST_F(BaseDirectories, user_folders_come_from_user_dirs) {
    // XDG_CONFIG_HOME is unset, so the file is looked up in .config below home. The entries cover
    // a comment line, a path after $HOME, an absolute path and $HOME alone.
    test_support::write_file(home / ".config" / "user-dirs.dirs",
                             "# written by xdg-user-dirs-update\n"
                             "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"
                             "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n"
                             "XDG_MUSIC_DIR=\"/srv/music\"\n"
                             "XDG_PICTURES_DIR=\"$HOME\"\n");
    EXPECT_EQ(place("desktop").value(), home / "Schreibtisch");
    EXPECT_EQ(place("download").value(), home / "Downloads");
    EXPECT_EQ(place("audio").value(), fs::path("/srv/music"));
    EXPECT_EQ(place("picture").value(), home);
    // The file has no entry for videos, and no default name is tried in its place.
    EXPECT_EQ(place("video").error(), "base directory video is not available");
}

TEST_F(BaseDirectories, folders_this_system_lacks_and_unknown_names_are_errors) {
    EXPECT_EQ(place("runtime").error(), "base directory runtime is not available");
    EXPECT_EQ(place("document").error(), "base directory document is not available");
    EXPECT_EQ(place("AppCache").error(), "unknown base directory: AppCache");
    EXPECT_EQ(place("").error(), "unknown base directory: ");
    // An empty id makes the app places unavailable; falling back to .cache itself would mix the
    // app's files with those of other programs.
    EXPECT_EQ(base_directory("appCache", BaseDirectoryOwner{"", std::nullopt}).error(),
              "base directory appCache is not available");
    EXPECT_EQ(base_directory("resource", BaseDirectoryOwner{"id", std::nullopt}).error(),
              "base directory resource is not available");
}

}  // namespace
}  // namespace shell
