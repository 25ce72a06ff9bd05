#pragma once
// A FIFO with a thread at its other end, for showing that code never waits on one: code
// that opened it the blocking way would wait for that thread and then read an empty file
// or write into the FIFO.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <thread>

namespace test_support {

class FifoWithPartner {
public:
    enum class Partner { Reader, Writer };

    // Makes the FIFO at `path` and starts the partner, which opens its end (waiting for
    // the other), reads once when it is the reader, and closes.
    FifoWithPartner(std::filesystem::path path, Partner partner) : m_path(std::move(path)) {
        if (::mkfifo(m_path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
        const int flags = partner == Partner::Reader ? O_RDONLY : O_WRONLY;
        m_partner = std::thread([path = m_path, flags] {
            const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
            char buffer[64];
            if (fd < 0) return;
            if (flags == O_RDONLY) {
                [[maybe_unused]] const ssize_t ignored = ::read(fd, buffer, sizeof buffer);
            }
            ::close(fd);
        });
    }
    ~FifoWithPartner() {
        // Opening both ends never waits and lets the partner's open return; the byte ends
        // a reader's read. Both whether or not the code under test opened the FIFO.
        const int both = ::open(m_path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (both >= 0) {
            [[maybe_unused]] const ssize_t ignored = ::write(both, "x", 1);
        }
        m_partner.join();
        if (both >= 0) ::close(both);
    }
    FifoWithPartner(const FifoWithPartner&) = delete;
    FifoWithPartner& operator=(const FifoWithPartner&) = delete;

    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
    std::thread m_partner;
};

}  // namespace test_support
