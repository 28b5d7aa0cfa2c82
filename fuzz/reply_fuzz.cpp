// Reply normalisation and classification over any bytes the interface may
// send. (The echo recovery waits for the interface's answer and is left to
// the exchange tests.)
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "link/exchange.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    start_allegro_for_fuzzing();
    std::vector<char> reply(data, data + size);
    reply.push_back('\0');
    const size_t before = std::strlen(reply.data());

    const int reply_class = classify_reply(nullptr, reply.data());

    FUZZ_CHECK(reply_class >= REPLY_HEX_DATA && reply_class <= REPLY_OTHER);
    const size_t after = std::strlen(reply.data());
    FUZZ_CHECK(after <= before);
    for (size_t i = 0; i < after; i++) {
        const unsigned char c = static_cast<unsigned char>(reply[i]);
        FUZZ_CHECK((c >= 0x21 && c <= 0x7F) || c == '\t');
        FUZZ_CHECK(c != '\t' || (i > 0 && i + 1 < after && reply[i + 1] != '\t'));
    }
    return 0;
}
