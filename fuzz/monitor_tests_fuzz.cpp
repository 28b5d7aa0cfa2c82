// Service 06 answers of a CAN unit: the first byte is the monitor ID asked
// for, the second the room for tests; the rest is the reply, decoded as given
// and once more after the reply classification has normalised it.
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "link/exchange.h"
#include "test_results/test_records.h"

namespace {

// A text written into exactly `size` bytes: NUL-terminated, nothing beyond.
template <typename Write>
void check_bounded(Write write)
{
    // Large enough that the byte just past every size tried, up to TEST_NAME_SIZE, still lies
    // inside the array and can act as a guard.
    char text[TEST_NAME_SIZE + TEST_VALUE_TEXT_SIZE + 1];
    for (size_t size : {size_t(1), size_t(7), size_t(TEST_VALUE_TEXT_SIZE), size_t(TEST_NAME_SIZE)}) {
        // Filling with 'x' means a write past `size` changes text[size], and a missing terminator
        // leaves no NUL among the first `size` bytes.
        std::memset(text, 'x', sizeof text);
        write(text, size);
        FUZZ_CHECK(text[size] == 'x');
        FUZZ_CHECK(std::memchr(text, '\0', size) != nullptr);
    }
}

void walk_support(const char *reply)
{
    MonitorSupport support;
    // Zeroing first and then copying lets a decode that reports nothing added be compared byte for
    // byte with the starting state.
    std::memset(&support, 0, sizeof support);
    MonitorSupport before = support;
    const int added = decode_mid_support(reply, &support);
    FUZZ_CHECK(added >= 0);
    if (added == 0)
        FUZZ_CHECK(std::memcmp(&support, &before, sizeof support) == 0);
    const int next = next_support_range(&support);
    // The suggested range must be a multiple of 0x20 no higher than 0xE0 whose bit in ranges_known
    // is still clear; for example, next 0x40 needs bit 2 to be 0.
    FUZZ_CHECK(next == -1 || (next % 0x20 == 0 && next <= 0xE0 && !((support.ranges_known >> (next / 0x20)) & 1)));
    int count = 0;
    // Each step passes the mid found last, so the walk yields supported mids in the order
    // next_supported_mid gives them.
    for (int mid = next_supported_mid(&support, 0); mid >= 0; mid = next_supported_mid(&support, mid)) {
        FUZZ_CHECK(mid > 0 && mid <= 0xFF && mid % 0x20 != 0);
        // At most 255 values lie in 1..0xFF, so the count bound catches a walk that never ends.
        FUZZ_CHECK(++count < 256);
    }
}

void decode_tests(const char *reply, int mid, int room)
{
    // Nine records because room is at most 8, so records[room] always exists as the guard read
    // below.
    TestRecord records[9];
    // Every byte not written by the decoder keeps 0x5A, which the guard check reads in the record
    // just past `room`.
    std::memset(records, 0x5A, sizeof records);
    const int stored = decode_test_records(reply, mid, records, room);
    FUZZ_CHECK(stored >= 0 && stored <= room);
    FUZZ_CHECK(records[room].mid == 0x5A5A5A5A);
    for (int i = 0; i < stored; ++i) {
        const TestRecord &r = records[i];
        FUZZ_CHECK(r.mid == mid && r.tid >= 0 && r.tid <= 0xFF && r.uasid >= 0 && r.uasid <= 0xFF);
        FUZZ_CHECK(r.value <= 0xFFFF && r.minimum <= 0xFFFF && r.maximum <= 0xFFFF);
        const long value = raw_test_number(r.uasid, r.value);
        // Both ends are inclusive, and all three numbers go through raw_test_number with the
        // record's uasid.
        const bool inside = raw_test_number(r.uasid, r.minimum) <= value &&
                            value <= raw_test_number(r.uasid, r.maximum);
        FUZZ_CHECK(test_record_passes(&r) == inside);
        check_bounded([&](char *out, size_t size) { format_test_value(r.uasid, r.value, out, size); });
        check_bounded([&](char *out, size_t size) { test_name(r.tid, out, size); });
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    start_allegro_for_fuzzing();
    if (size < 2)
        return 0;
    const int mid = data[0];
    // room ranges 0..8, matching the nine records in decode_tests.
    const int room = data[1] % 9;
    // The reply is the rest of the input plus a terminator, because the decoders take a C string;
    // an embedded NUL ends the reply early.
    std::vector<char> reply(data + 2, data + size);
    reply.push_back('\0');
    // The second pass runs on the reply as classify_reply left it in place.
    for (int pass = 0; pass < 2; ++pass) {
        walk_support(reply.data());
        decode_tests(reply.data(), mid, room);
        classify_reply(nullptr, reply.data());
    }
    check_bounded([&](char *out, size_t size) { monitor_name(mid, out, size); });
    return 0;
}
