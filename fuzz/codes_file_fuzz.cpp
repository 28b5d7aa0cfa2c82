// The look-up of code texts in a codes.dat made of the input: codes of every
// letter, one of them twice, in the older and the CAN layout, looked up over
// whatever the file holds.
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "shell/shell.h"
#include "trouble_codes/code_list.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    start_allegro_for_fuzzing();
    static const std::string path = scratch_file("codes.dat");
    std::snprintf(code_defs_file_name, FILE_NAME_SIZE, "%s", path.c_str());
    write_scratch(path, data, size);

    const int decoded = parse_trouble_codes("430125412301A0\t439ABCC0010125\t43010300");
    FUZZ_CHECK(decoded == 7);
    for (int i = 0; i < decoded; i++) {
        const TroubleCode *entry = trouble_code_at(i);
        FUZZ_CHECK(entry->definition == nullptr || std::strlen(entry->definition) < CODE_FIELD_SIZE);
        FUZZ_CHECK(entry->solution == nullptr || std::strlen(entry->solution) < CODE_FIELD_SIZE);
    }
    free_trouble_codes();
    return 0;
}
