// Answers to "07": rewritten into the "03" form (as given, and once more
// after the reply classification) in a buffer of the input's length and in
// small ones, then listed by the trouble-code list's decoding.
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "link/exchange.h"
#include "shell/shell.h"
#include "test_results/pending_codes.h"
#include "trouble_codes/code_list.h"

namespace {

void rewrite(const char *reply)
{
    const size_t length = std::strlen(reply);
    std::vector<char> out(length + 2, 'x');
    const int kept = pending_codes_as_stored(reply, out.data(), length + 1);
    FUZZ_CHECK(kept >= 0); // the input's length always suffices
    FUZZ_CHECK(out[length + 1] == 'x');
    FUZZ_CHECK(std::strlen(out.data()) <= length);
    FUZZ_CHECK(kept > 0 || out[0] == '\0');

    for (size_t size : {size_t(1), size_t(3), size_t(15)}) {
        std::vector<char> small(size + 1, 'x');
        const int result = pending_codes_as_stored(reply, small.data(), size);
        FUZZ_CHECK(small[size] == 'x');
        FUZZ_CHECK(result == -1 ? small[0] == '\0' : result == kept);
    }

    const int decoded = parse_trouble_codes(out.data());
    FUZZ_CHECK(decoded >= 0 && decoded == count_trouble_codes());
    FUZZ_CHECK(kept > 0 || decoded == 0);
    free_trouble_codes();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    start_allegro_for_fuzzing();
    std::snprintf(code_defs_file_name, FILE_NAME_SIZE, "%s", "/nonexistent/codes.dat");
    std::vector<char> reply(data, data + size);
    reply.push_back('\0');
    rewrite(reply.data());
    classify_reply(nullptr, reply.data());
    rewrite(reply.data());
    return 0;
}
