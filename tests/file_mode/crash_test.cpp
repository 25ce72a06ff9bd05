#include "file_mode/file_mode.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace {

// A writer killed at any moment leaves the target holding one whole earlier content,
// never a mixture of two and never a truncated one.
TEST(WriteSecureAtomicCrash, a_killed_writer_leaves_one_complete_content) {
    test_support::TempDir dir;
    const auto target = dir / "data" / "state.json";
    const std::string first(3 * 1024 * 1024, 'a');
    const std::string second(2 * 1024 * 1024 + 17, 'b');

    for (int completed_writes : {1, 2, 5}) {
        int ready[2];
        ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(ready[0]);
            for (unsigned i = 0;; ++i) {
                if (!file_mode::write_secure_atomic(target, i % 2 == 0 ? first : second)) ::_exit(2);
                const char done = 'w';
                if (::write(ready[1], &done, 1) != 1) ::_exit(3);
            }
        }
        ::close(ready[1]);
        // Once the child reports a finished write it is already inside the next one.
        for (int seen = 0; seen < completed_writes; ++seen) {
            char done = 0;
            ASSERT_EQ(::read(ready[0], &done, 1), 1) << "the writer stopped early";
        }
        ASSERT_EQ(::kill(child, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ::close(ready[0]);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the writer failed: " << status;

        const std::string content = test_support::read_file(target);
        EXPECT_TRUE(content == first || content == second)
            << "after " << completed_writes << " writes the target holds " << content.size() << " bytes";
        EXPECT_EQ(test_support::mode_of(target), 0600u);
    }
}

}  // namespace
