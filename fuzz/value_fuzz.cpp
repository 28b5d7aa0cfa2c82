// Value extraction and every value formula: the first four bytes are a value
// given to every formula in both units; the rest is a reply from which every
// row extracts its value.
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "link/exchange.h"
#include "live_data/sensor_table.h"
#include "settings/options.h"

namespace {

void format_in_both_units(SensorFormula formula, int value)
{
    for (int units : {int(MEASURE_METRIC), int(MEASURE_US), 7}) {
        system_of_measurements = units;
        char out[SENSOR_VALUE_TEXT_SIZE + 1];
        std::memset(out, '\x55', sizeof out);
        formula(value, out, SENSOR_VALUE_TEXT_SIZE);
        FUZZ_CHECK(std::memchr(out, '\0', SENSOR_VALUE_TEXT_SIZE) != nullptr);
        FUZZ_CHECK(out[SENSOR_VALUE_TEXT_SIZE] == '\x55');
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    start_allegro_for_fuzzing();
    if (size < 4)
        return 0;
    const int raw = int(uint32_t(data[0]) << 24 | uint32_t(data[1]) << 16 | uint32_t(data[2]) << 8 | data[3]);
    std::vector<char> reply(data + 4, data + size);
    reply.push_back('\0');
    const int reply_class = classify_reply(nullptr, reply.data());
    const std::vector<char> normalised = reply;

    for (const SensorEntry *row = sensor_table; row->formula != nullptr; row++) {
        format_in_both_units(row->formula, raw);
        uint32_t value = 0xDEADBEEFu;
        if (extract_sensor_value(reply.data(), row->data_bytes, &value)) {
            FUZZ_CHECK(row->data_bytes == 4 || value < (1u << (8 * row->data_bytes)));
            format_in_both_units(row->formula, static_cast<int>(value));
        } else {
            FUZZ_CHECK(value == 0xDEADBEEFu);
        }
        FUZZ_CHECK(reply == normalised); // the reply is not modified
    }
    (void)reply_class;
    return 0;
}
