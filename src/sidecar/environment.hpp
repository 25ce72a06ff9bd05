#pragma once
// Extra environment for the sidecar child. Modules above the sidecar (the updater's
// control service) hand it variables through providers that the application wires, so
// that the sidecar knows nothing of them.

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "shell/shell.hpp"

namespace sidecar {

// Variables set in the child on top of its own, in this order.
using EnvironmentVariables = std::vector<std::pair<std::string, std::string>>;

// Asked at every start, on the starting thread; gives the variables that hold at that
// moment (none at all is fine). Must not log what it gives: it may carry secrets.
using EnvironmentProvider = std::function<EnvironmentVariables(const shell::App&)>;

// Managed by the application before its set-up; a start without it adds nothing. Never
// changes after construction, so any thread may read it without a lock.
class ExtraEnvironment final {
public:
    explicit ExtraEnvironment(std::vector<EnvironmentProvider> providers) : m_providers(std::move(providers)) {}

    // What every provider gives, in the order the providers were given.
    [[nodiscard]] EnvironmentVariables collect(const shell::App& app) const {
        EnvironmentVariables all;
        for (const auto& provider : m_providers) {
            for (auto& variable : provider(app)) all.push_back(std::move(variable));
        }
        return all;
    }

private:
    std::vector<EnvironmentProvider> m_providers;
};

}  // namespace sidecar
