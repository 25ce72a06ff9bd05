#include "base/thread.hpp"

#include <pthread.h>

#include <system_error>

#include "base/log.hpp"

namespace base {

std::thread start_thread(std::string name, std::function<void()> body) {
    try {
        return std::thread([name = std::move(name), body = std::move(body)] {
            if (!name.empty()) {
                pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
            }
            body();
        });
    } catch (const std::system_error& e) {
        internal_error(std::string("failed to spawn thread: ") + e.what());
    }
}

void start_detached(std::string name, std::function<void()> body) {
    start_thread(std::move(name), std::move(body)).detach();
}

}  // namespace base
