// Edge coverage for afl-fuzz from GCC's -fsanitize-coverage=trace-pc: every
// basic block calls __sanitizer_cov_trace_pc, which marks the pair (previous
// block, this block) in afl's shared map. afl's runtime (afl-compiler-rt.o)
// provides the map and the fork server, its libAFLDriver the persistent loop.
// This file itself is compiled without the instrumentation.
#include <cstdint>

extern "C" {

extern uint8_t *__afl_area_ptr;

namespace {
thread_local uintptr_t previous_block;
constexpr uint32_t map_size = 65536;
} // namespace

__attribute__((no_sanitize_address, no_sanitize_undefined)) void __sanitizer_cov_trace_pc()
{
    const uintptr_t pc = reinterpret_cast<uintptr_t>(__builtin_return_address(0));
    const uintptr_t block = (pc ^ (pc >> 16)) * 0x9E3779B1u;
    __afl_area_ptr[(block ^ previous_block) % map_size]++;
    previous_block = block >> 1;
}

} // extern "C"
