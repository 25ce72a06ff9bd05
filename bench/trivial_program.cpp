// The floor of bench/startup_bench.sh: a C++ program that links the standard library,
// says one line and waits to be stopped, timed the same way as the host.

#include <unistd.h>

#include <iostream>

int main() {
    std::cout << "ready" << std::endl;
    ::pause();
}
