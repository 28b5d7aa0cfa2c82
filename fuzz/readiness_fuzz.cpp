// Readiness replies: decoded as given and once more after the reply
// classification has normalised them; the verdict in every small size.
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "link/exchange.h"
#include "test_results/readiness.h"

namespace {

// The three states that every decoded monitor must take.
bool valid_state(MonitorState state)
{
    return state == MONITOR_NOT_SUPPORTED || state == MONITOR_COMPLETE || state == MONITOR_INCOMPLETE;
}

void check_verdict(const Readiness *readiness)
{
    char text[READINESS_VERDICT_SIZE + 1];
    // Size 0 is included: then only the guard byte text[0] is checked and no terminator is needed.
    for (size_t size : {size_t(0), size_t(1), size_t(4), size_t(20), size_t(READINESS_VERDICT_SIZE)}) {
        std::memset(text, 'x', sizeof text);
        readiness_verdict(readiness, text, size);
        FUZZ_CHECK(text[size] == 'x');
        FUZZ_CHECK(size == 0 || std::memchr(text, '\0', size) != nullptr);
    }
}

void decode(const char *reply)
{
    Readiness r;
    // Both structs get the same fill, so a failed decode can be shown to have written nothing.
    std::memset(&r, 0x5A, sizeof r);
    Readiness untouched;
    std::memset(&untouched, 0x5A, sizeof untouched);
    if (!decode_readiness(reply, &r)) {
        FUZZ_CHECK(std::memcmp(&r, &untouched, sizeof r) == 0);
        return;
    }
    FUZZ_CHECK(r.code_count >= 0 && r.code_count <= 127);
    for (MonitorState state : r.continuous)
        FUZZ_CHECK(valid_state(state));
    for (int bit = 0; bit < NON_CONTINUOUS_MONITOR_COUNT; ++bit) {
        FUZZ_CHECK(valid_state(r.non_continuous[bit]));
        // A bit with no name for this ignition kind must read as not supported.
        if (non_continuous_monitor_name(bit, r.compression_ignition) == nullptr)
            FUZZ_CHECK(r.non_continuous[bit] == MONITOR_NOT_SUPPORTED);
    }
    check_verdict(&r);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    start_allegro_for_fuzzing();
    std::vector<char> reply(data, data + size);
    reply.push_back('\0');
    decode(reply.data());
    // classify_reply rewrites the reply in place, so the second decode sees its normalised form.
    classify_reply(nullptr, reply.data());
    decode(reply.data());
    return 0;
}
