#pragma once
// Runs a shell command line and collects what it writes to standard output, for tests
// that hand work to another program (node, minisign) and read its answer.

#include <stdio.h>

#include <string>

namespace test_support {

struct CommandOutcome {
    std::string output;
    int status = -1;  // as pclose reports it; -1 when the command could not be started
};

inline CommandOutcome run_command(const std::string& command) {
    CommandOutcome outcome;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return outcome;
    char buffer[65536];
    while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) outcome.output.append(buffer, n);
    outcome.status = ::pclose(pipe);
    return outcome;
}

}  // namespace test_support
