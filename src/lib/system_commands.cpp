/*
 * Finds out whether the processor and the operating system can run AVX2 code, and passes the
 * accessibility check and prompt on to the platform layer.
 */
#include "lib/system_commands.hpp"

#include <cstdint>

#include "platform/accessibility.hpp"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace lib {

namespace {

#if defined(__x86_64__) || defined(__i386__)
bool detect_avx2() {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    // Leaf 0 returns the highest supported leaf in eax; leaf 7, read below, needs at least 7
    // there.
    if (__get_cpuid(0, &eax, &ebx, &ecx, &edx) == 0 || eax < 7) return false;
    __get_cpuid(1, &eax, &ebx, &ecx, &edx);
    constexpr unsigned xsave = 1u << 26, osxsave = 1u << 27;
    if ((ecx & xsave) == 0 || (ecx & osxsave) == 0) return false;
    // xgetbv faults as an invalid instruction unless the system has enabled OSXSAVE, so the test
    // above must come first.
    std::uint32_t xcr0_low = 0, xcr0_high = 0;
    __asm__ volatile("xgetbv" : "=a"(xcr0_low), "=d"(xcr0_high) : "c"(0));
    if ((xcr0_low & 0x6) != 0x6) return false;  // SSE and AVX state enabled
    __cpuid_count(7, 0, eax, ebx, ecx, edx);
    return (ebx & (1u << 5)) != 0;
}
#else
bool detect_avx2() { return false; }
#endif

}  // namespace

bool cpu_supports_avx2() {
    static const bool supported = detect_avx2();
    return supported;
}

bool check_accessibility_permission() { return platform::accessibility()->is_trusted(); }

bool request_accessibility_permission() { return platform::accessibility()->request_trust_with_prompt(); }

}  // namespace lib
