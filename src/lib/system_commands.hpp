#pragma once
// The command table's own small handlers: the processor test and the accessibility permission.

namespace lib {

// True when the processor has AVX2 and the operating system saves the AVX state.
// Tested once per process; later calls read the cached answer.
bool cpu_supports_avx2();

// Whether the system trusts this process for accessibility; no side effect.
bool check_accessibility_permission();

// Like check_accessibility_permission, and shows the system's prompt when not trusted.
bool request_accessibility_permission();

}  // namespace lib
