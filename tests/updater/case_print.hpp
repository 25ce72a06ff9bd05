#pragma once
// Case tables of the updater's tests print as their names.

#include <concepts>
#include <ostream>
#include <string>

namespace updater_test {

// The tests' case tables live in unnamed namespaces; there, every case prints as its name.
namespace {
template <class Case>
    requires requires(const Case& c) {
        { c.name } -> std::convertible_to<std::string>;
    }
void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}
}  // namespace

}  // namespace updater_test
