/*
 * Checks how placements travel between memory and the JSON file under the home folder. Most tests
 * write a file by hand, load it through WindowStates::load and compare the placements, the text
 * printed on standard error, or the file after a save. The save tests also look at inodes and
 * permission bits, which show whether the file was replaced and who may read it. State is changed
 * and saved while the store's lock is held.
 */
#include "window_state/store.hpp"

#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "support/home.hpp"
#include "support/temp_dir.hpp"

namespace window_state {
namespace {

// Points the home folder at a temporary one, because load() takes no path and finds the file from
// there.
class WindowStoreFile : public ::testing::Test {
protected:
    std::filesystem::path file() const { return m_temp.path() / ".kelo" / "window-state.json"; }

    // Creates the folder first, since an ofstream does not. The stream is a temporary, so the text
    // is flushed and closed by the end of the statement.
    void write_file(const std::string& text) {
        std::filesystem::create_directories(file().parent_path());
        std::ofstream(file()) << text;
    }

    // A missing file reads as an empty string, so a failed comparison shows up as a text
    // difference.
    std::string read_file() const {
        std::ifstream in(file());
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // Loads the store and returns what it printed on standard error.
    std::string load_into(std::shared_ptr<WindowStates>& store) {
        ::testing::internal::CaptureStderr();
        // Only the load runs between the start and the end of the capture, so the returned text
        // holds what loading printed and nothing from the test around it.
        store = WindowStates::load();
        return ::testing::internal::GetCapturedStderr();
    }

    test_support::TempDir m_temp;
    // Must stay below m_temp: it is built from that folder's path, and it is destroyed first,
    // while the folder still exists.
    test_support::ScopedHome m_home{m_temp.path()};
};

// A remote sidecar's window: its label carries the sidecar's UUID.
const std::string remote_label = "remote-0a1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b4c5d";

// Spelled exactly as a save writes it, with a decimal on whole numbers and the same key order,
// because some tests compare the saved file with this text byte for byte.
constexpr std::string_view bounds_json = R"({"x":-10.5,"y":-3.0,"width":1180.0,"height":800.0,"frame_width":0.0,"frame_height":28.0})";

// One window's complete entry, with all four keys in the order a save writes them. The bounds are
// passed in so that a test can supply ones the store refuses.
std::string entry(std::string_view bounds) {
    return R"({"bounds":)" + std::string(bounds) + R"(,"screen":null,"maximized":false,"fullscreen":false})";
}

// Of nine entries three survive. The labels "notch" and "settings" are not window labels the store
// keeps, and the four workbench-w entries each break one bounds rule: a width of 0, a width of
// 40000, a frame height of 2000 and a frame width of -1.
TEST_F(WindowStoreFile, keeps_only_main_and_window_labels_with_valid_or_absent_bounds) {
    write_file(std::string("{") +                                                             //
               R"("main":)" + entry(bounds_json) +                                            //
               R"(,"workbench-abc":)" + entry(bounds_json) +                                  //
               R"(,"notch":)" + entry(bounds_json) +                                          //
               R"(,"settings":)" + entry(bounds_json) +                                       //
               R"(,")" + remote_label + R"(":{"maximized":true})" +  //
               R"(,"workbench-w0":)" + entry(R"({"x":0,"y":0,"width":0,"height":1,"frame_width":0,"frame_height":0})") +
               R"(,"workbench-w1":)" + entry(R"({"x":0,"y":0,"width":40000,"height":1,"frame_width":0,"frame_height":0})") +
               R"(,"workbench-w2":)" + entry(R"({"x":0,"y":0,"width":1,"height":1,"frame_width":0,"frame_height":2000})") +
               R"(,"workbench-w3":)" + entry(R"({"x":0,"y":0,"width":1,"height":1,"frame_width":-1,"frame_height":0})") +
               "}");
    std::shared_ptr<WindowStates> store;
    // Dropping entries is not a fault, so nothing is printed.
    EXPECT_EQ(load_into(store), "");

    auto lock = store->lock();
    const auto& placements = store->state().placements;
    ASSERT_EQ(placements.size(), 3u);
    ASSERT_TRUE(placements.contains("main"));
    ASSERT_TRUE(placements.contains("workbench-abc"));
    ASSERT_TRUE(placements.contains(remote_label));
    EXPECT_EQ(placements.at("main").bounds, (Bounds{-10.5, -3.0, 1180.0, 800.0, 0.0, 28.0}));
    // The entry held only "maximized", so absent bounds are accepted and the other fields take
    // their defaults.
    EXPECT_FALSE(placements.at(remote_label).bounds.has_value());
    EXPECT_TRUE(placements.at(remote_label).maximized);
    EXPECT_FALSE(placements.at(remote_label).fullscreen);
    // Generations, closing and the full-screen worker belong to the running process and start
    // fresh with each load.
    EXPECT_EQ(store->state().next_generation, 0u);
    EXPECT_FALSE(store->state().closing);
    EXPECT_FALSE(store->state().fullscreen.worker_running);
}

// The filter empties the store here, yet the file must keep its text until something is saved.
TEST_F(WindowStoreFile, loading_does_not_rewrite_the_file) {
    const std::string text = std::string(R"({"notch":)") + entry(bounds_json) + "}";
    write_file(text);
    std::shared_ptr<WindowStates> store;
    load_into(store);
    EXPECT_TRUE(store->state().placements.empty());
    EXPECT_EQ(read_file(), text);
}

// One bad entry discards the whole file: the store is empty afterwards, with no partial result.
// The cases cover a missing field, two wrong types, a repeated key inside a screen, a list at the
// top and text that breaks off.
TEST_F(WindowStoreFile, an_invalid_file_starts_an_empty_store_and_names_the_fault) {
    const struct {
        const char* text;
        const char* message;
    } cases[] = {
        {R"({"main":{"bounds":{"x":0,"y":0,"width":5,"height":5,"frame_width":0}}})",
         "[window-state] invalid state: missing field `frame_height`"},
        {R"({"main":{"screen":{"x":1.5,"y":0}}})", "[window-state] invalid state: invalid type: floating point `1.5`, expected i32"},
        {R"({"main":{"maximized":"yes"}})", "[window-state] invalid state: invalid type: string \"yes\", expected a boolean"},
        {R"({"main":{"screen":{"x":0,"x":1,"y":0}}})", "[window-state] invalid state: duplicate key `x`"},
        {R"([1])", "[window-state] invalid state: invalid type: sequence, expected a map"},
        {R"({"main":)", "[window-state] invalid state: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        write_file(c.text);
        std::shared_ptr<WindowStates> store;
        const std::string printed = load_into(store);
        // Finding the message at position 0 makes this a prefix test, so whatever follows it is
        // left open. The last case uses that, as it does not fix the parser's own wording.
        EXPECT_EQ(printed.rfind(c.message, 0), 0u) << printed;
        EXPECT_TRUE(store->state().placements.empty());
    }
}

// A first start has no file and should not alarm anyone, whereas a path that exists but cannot be
// read is worth a line. Both leave a usable, empty store.
TEST_F(WindowStoreFile, a_missing_file_is_silent_and_an_unreadable_one_is_reported) {
    std::shared_ptr<WindowStates> store;
    EXPECT_EQ(load_into(store), "");
    EXPECT_EQ(store->path(), file());

    std::filesystem::create_directories(file());  // a folder where the file should be
    const std::string printed = load_into(store);
    EXPECT_EQ(printed.rfind("[window-state] could not read state: ", 0), 0u) << printed;
    EXPECT_TRUE(store->state().placements.empty());
}

// The later value replaces the earlier one as a whole. The first "maximized":true does not carry
// over into the second, which lacks the key, so it reads as false. A repeated key inside a screen
// is an error instead.
TEST_F(WindowStoreFile, a_label_given_twice_keeps_the_later_value_and_nulls_read_as_absent) {
    write_file(R"({"main":{"maximized":true},"main":{"bounds":null,"screen":{"id":null,"name":null,"x":-1440,"y":0}}})");
    std::shared_ptr<WindowStates> store;
    EXPECT_EQ(load_into(store), "");
    const Placement& main = store->state().placements.at("main");
    EXPECT_FALSE(main.maximized);
    EXPECT_FALSE(main.bounds.has_value());
    EXPECT_EQ(main.screen, (Screen{std::nullopt, std::nullopt, -1440, 0}));
}

// Fixes the exact bytes of the file, since the store compares and rewrites it as text.
TEST_F(WindowStoreFile, saving_writes_compact_sorted_json_with_nulls_and_owner_only_mode) {
    std::shared_ptr<WindowStates> store;
    load_into(store);
    {
        auto lock = store->lock();
        auto& placements = store->state().placements;
        // Inserted before "main" on purpose: the saved text must come out sorted by label,
        // whatever the order of insertion.
        placements["workbench-b"] = Placement{Bounds{10, 20, 1180, 800, 0, 28}, Screen{"00ff", "Built-in", 0, -25}, true, false};
        placements["main"] = Placement{};
        placements[remote_label] = Placement{std::nullopt, Screen{}, false, true};
        store->save(store->state());
    }
    EXPECT_EQ(read_file(),
              R"({"main":{"bounds":null,"screen":null,"maximized":false,"fullscreen":false},)"
              "\""+ remote_label + R"(":{"bounds":null,"screen":{"id":null,"name":null,"x":0,"y":0},"maximized":false,"fullscreen":true},)"
              R"("workbench-b":{"bounds":{"x":10.0,"y":20.0,"width":1180.0,"height":800.0,"frame_width":0.0,"frame_height":28.0},)"
              R"("screen":{"id":"00ff","name":"Built-in","x":0,"y":-25},"maximized":true,"fullscreen":false}})");
    // The mask 0777 leaves only the permission bits, and 0600 means that the owner may read and
    // write and nobody else may do either.
    struct stat info {};
    ASSERT_EQ(::stat(file().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // What was written reads back as the same placements.
    std::shared_ptr<WindowStates> again;
    EXPECT_EQ(load_into(again), "");
    EXPECT_EQ(again->state().placements, store->state().placements);
}

// The inode of the file, which an atomic replacement changes.
ino_t inode_of(const std::filesystem::path& path) {
    struct stat info {};
    // lstat looks at the entry itself and does not follow a link. A path that cannot be looked up
    // gives 0.
    return ::lstat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

// Comparing the text alone could not tell a skipped write from one with the same bytes, so the
// inode is compared as well.
TEST_F(WindowStoreFile, saving_what_the_file_already_holds_leaves_it_alone) {
    const std::string text = "{\"main\":" + entry(bounds_json) + "}";
    write_file(text);
    std::shared_ptr<WindowStates> store;
    load_into(store);
    const ino_t read = inode_of(file());
    auto lock = store->lock();
    store->save(store->state());
    EXPECT_EQ(inode_of(file()), read) << "the file was rewritten with what it held";
    EXPECT_EQ(read_file(), text);

    // A change is written, and the written file is then left alone in its turn.
    store->state().placements["main"].maximized = true;
    store->save(store->state());
    const ino_t written = inode_of(file());
    // A real change replaces the file with a new one, hence a new inode. The next save has nothing
    // new to write and must keep that inode.
    EXPECT_NE(written, read);
    store->save(store->state());
    EXPECT_EQ(inode_of(file()), written);
    std::shared_ptr<WindowStates> again;
    EXPECT_EQ(load_into(again), "");
    EXPECT_TRUE(again->state().placements.at("main").maximized);
}

// Equal placements are not enough to skip a write. The store must also notice that the file is
// gone, has other bytes or has looser permissions, and that its folder was opened up.
TEST_F(WindowStoreFile, a_file_changed_behind_the_store_is_written_again_even_with_the_same_placements) {
    const std::string text = "{\"main\":" + entry(bounds_json) + "}";
    const struct {
        const char* name;
        std::function<void(const std::filesystem::path&)> change;
    } cases[] = {
        {"removed", [](const std::filesystem::path& path) { std::filesystem::remove(path); }},
        {"replaced with other bytes", [](const std::filesystem::path& path) { std::ofstream(path) << "{}"; }},
        {"opened to others", [](const std::filesystem::path& path) { ::chmod(path.c_str(), 0644); }},
        {"its folder opened to others", [](const std::filesystem::path& path) { ::chmod(path.parent_path().c_str(), 0755); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Writing over an existing file keeps its mode, so from the second case on it starts with
        // the 0600 the previous save gave it.
        write_file(text);
        ::chmod(file().parent_path().c_str(), 0700);
        std::shared_ptr<WindowStates> store;
        load_into(store);
        // The change comes after the load, so the store still remembers the file as it was.
        c.change(file());
        auto lock = store->lock();
        store->save(store->state());
        EXPECT_EQ(read_file(), text);
        struct stat info {};
        ASSERT_EQ(::stat(file().c_str(), &info), 0);
        // Checked in all four cases: a save restores the owner-only mode of the file and, below,
        // of its folder, along with the text.
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        ASSERT_EQ(::stat(file().parent_path().c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700u);
    }
}

// The file still holds "notch" after the load while memory does not, so the first save has a
// difference to write even though no placement was changed.
TEST_F(WindowStoreFile, a_filtered_file_is_written_with_the_filtered_set_at_the_first_save) {
    write_file("{\"main\":" + entry(bounds_json) + ",\"notch\":" + entry(bounds_json) + "}");
    std::shared_ptr<WindowStates> store;
    load_into(store);
    auto lock = store->lock();
    store->save(store->state());
    EXPECT_EQ(read_file(), "{\"main\":" + entry(bounds_json) + "}");
}

// A save that fails prints one line and drops nothing, so the placement is still in memory for a
// later save.
TEST_F(WindowStoreFile, a_failed_save_is_reported_and_memory_keeps_the_placement) {
    std::shared_ptr<WindowStates> store;
    load_into(store);
    // Made after the load, which therefore found no file and succeeded; only the save runs into
    // the folder.
    std::filesystem::create_directories(file() / "blocker");  // a non-empty folder cannot be replaced
    auto lock = store->lock();
    store->state().placements["main"] = Placement{};
    ::testing::internal::CaptureStderr();
    store->save(store->state());
    const std::string printed = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(printed.rfind("[window-state] could not save state: ", 0), 0u) << printed;
    EXPECT_EQ(store->state().placements.size(), 1u);
}

// Without a home folder there is no path to save to. The save must then do nothing harmful, and
// the placement stays in memory.
TEST(WindowStoreWithoutHome, works_in_memory_and_touches_no_file) {
    const std::string result = test_support::run_without_home([] {
        auto store = WindowStates::load();
        auto lock = store->lock();
        store->state().placements["main"] = Placement{};
        store->save(store->state());
        // Both findings are packed into one string, the callback's result: "none" for the absent
        // path and 1 for the placement kept.
        return std::string(store->path() ? "path" : "none") + " " + std::to_string(store->state().placements.size());
    });
    EXPECT_EQ(result, "none 1");
}

// The limits themselves are allowed: 32768 for a side and 1024 for a frame, while 32768.5 is
// refused. Offsets may be negative, as a window can lie left of or above its monitor's origin.
TEST(BoundsRule, accepts_negative_offsets_and_the_limits_and_refuses_non_finite_numbers) {
    EXPECT_TRUE((Bounds{-5000, -1, 1, 1, 0, 0}.valid()));
    EXPECT_TRUE((Bounds{0, 0, 32768, 32768, 1024, 1024}.valid()));
    EXPECT_FALSE((Bounds{0, 0, 32768.5, 1, 0, 0}.valid()));
    EXPECT_FALSE((Bounds{std::numeric_limits<double>::infinity(), 0, 10, 10, 0, 0}.valid()));
    EXPECT_FALSE((Bounds{0, std::nan(""), 10, 10, 0, 0}.valid()));
}

}  // namespace
}  // namespace window_state
