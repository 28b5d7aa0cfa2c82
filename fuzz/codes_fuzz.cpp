// Trouble-code replies as the reader sees them: normalised by the classifier,
// then read as a "0101" status reply and decoded into the sorted code list
// (without a codes.dat), in every layout the interface prints.
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "link/exchange.h"
#include "shell/shell.h"
#include "trouble_codes/code_list.h"
#include "trouble_codes/code_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    start_allegro_for_fuzzing();
    std::snprintf(code_defs_file_name, FILE_NAME_SIZE, "%s", "/nonexistent/codes.dat");
    std::vector<char> reply(data, data + size);
    reply.push_back('\0');
    classify_reply(nullptr, reply.data());

    mil_on = 0;
    FUZZ_CHECK(parse_code_status(reply.data()) >= 0);
    FUZZ_CHECK(mil_on == 0 || mil_on == -1);

    const int decoded = parse_trouble_codes(reply.data());
    FUZZ_CHECK(decoded >= 0);
    FUZZ_CHECK(decoded == count_trouble_codes());
    const TroubleCode *previous = nullptr;
    for (int i = 0; i < decoded; i++) {
        const TroubleCode *entry = trouble_code_at(i);
        FUZZ_CHECK(entry != nullptr);
        FUZZ_CHECK(std::strlen(entry->code) == 5);
        FUZZ_CHECK(std::strchr("PCBU", entry->code[0]) != nullptr);
        FUZZ_CHECK(previous == nullptr || std::strcmp(previous->code, entry->code) <= 0);
        FUZZ_CHECK(entry->definition == nullptr && entry->solution == nullptr);
        previous = entry;
    }
    FUZZ_CHECK(trouble_code_at(decoded) == nullptr);
    free_trouble_codes();
    return 0;
}
