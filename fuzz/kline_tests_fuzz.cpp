// Service 06 in the older K-line layout and service 05: the first byte is the
// test ID asked for, the second the oxygen sensor; the rest is the reply,
// decoded as given and once more after the reply classification.
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "link/exchange.h"
#include "test_results/test_records.h"

namespace {

// Runs each decoder over one reply and checks its output against its bounds; the 0x5A filler shows
// what a decoder left untouched.
void decode(const char *reply, int tid, int sensor)
{
    // One record more than the limit of 4 passed below, so records[4] keeps its filler unless a
    // write runs past that limit.
    LegacyTestRecord records[5];
    std::memset(records, 0x5A, sizeof records);
    const int stored = decode_legacy_test_records(reply, tid, records, 4);
    FUZZ_CHECK(stored >= 0 && stored <= 4);
    FUZZ_CHECK(records[4].tid == 0x5A5A5A5A);
    for (int i = 0; i < stored; ++i) {
        const LegacyTestRecord &r = records[i];
        FUZZ_CHECK(r.tid == tid && r.component >= 0 && r.component <= 0x7F);
        FUZZ_CHECK(r.value <= 0xFFFF && r.limit <= 0xFFFF);
        // With limit_is_minimum, value 0x30 against limit 0x20 passes; taken as a maximum, the
        // same pair fails.
        FUZZ_CHECK(legacy_test_passes(&r) == (r.limit_is_minimum ? r.value >= r.limit : r.value <= r.limit));
    }

    OxygenTestResult result;
    std::memset(&result, 0x5A, sizeof result);
    if (decode_oxygen_test(reply, tid, sensor, &result)) {
        FUZZ_CHECK(result.tid == tid && result.sensor == sensor);
        FUZZ_CHECK(result.value <= 0xFF && result.minimum <= 0xFF && result.maximum <= 0xFF);
        for (unsigned raw : {result.value, result.minimum, result.maximum}) {
            char text[TEST_VALUE_TEXT_SIZE + 1];
            std::memset(text, 'x', sizeof text);
            format_oxygen_test_value(tid, raw, text, TEST_VALUE_TEXT_SIZE);
            FUZZ_CHECK(text[TEST_VALUE_TEXT_SIZE] == 'x');
            FUZZ_CHECK(std::strlen(text) < TEST_VALUE_TEXT_SIZE);
        }
    } else {
        // A reply that does not decode must leave the result as it was, still all filler.
        FUZZ_CHECK(result.tid == 0x5A5A5A5A && result.value == 0x5A5A5A5A);
    }

    // Where unsigned long has 64 bits, the filler shifted by 8 lies above 32 bits, so a successful
    // decode must replace it with a 32-bit mask.
    unsigned long mask = 0x5A5A5A5Aul << 8;
    if (decode_oxygen_test_support(reply, sensor, &mask))
        FUZZ_CHECK(mask <= 0xFFFFFFFFul);
    else
        FUZZ_CHECK(mask == 0x5A5A5A5Aul << 8);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    start_allegro_for_fuzzing();
    // The first two bytes pick the test ID and the sensor; shorter inputs are skipped.
    if (size < 2)
        return 0;
    std::vector<char> reply(data + 2, data + size);
    reply.push_back('\0');
    decode(reply.data(), data[0], data[1]);
    // classify_reply rewrites the reply in place, so the second decode sees the normalised text.
    classify_reply(nullptr, reply.data());
    decode(reply.data(), data[0], data[1]);
    // The byte past the size given to oxygen_sensor_name stays 'x' unless the name is written
    // beyond that size.
    char name[TEST_NAME_SIZE + 1];
    name[TEST_NAME_SIZE] = 'x';
    oxygen_sensor_name(data[1], name, TEST_NAME_SIZE);
    FUZZ_CHECK(name[TEST_NAME_SIZE] == 'x' && std::strlen(name) < TEST_NAME_SIZE);
    return 0;
}
