#include "lib/run.hpp"

#ifdef KELO_LINUX_PLATFORM
#include "platform/linux/services.hpp"
#endif

int main() {
#ifdef KELO_LINUX_PLATFORM
    platform::install_linux_services();
#endif
    lib::run();
}
