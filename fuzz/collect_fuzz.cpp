// Bounded collection of a reply from the port: the input arrives on a
// pseudo-terminal standing in for the interface and is gathered piece by
// piece into a reply buffer whose size the first byte picks, then classified.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "link/exchange.h"
#include "link/serial_port.h"

namespace {

int interface_side = -1;

void open_stand_in_interface()
{
    if (interface_side >= 0)
        return;
    interface_side = posix_openpt(O_RDWR | O_NOCTTY);
    if (interface_side < 0 || grantpt(interface_side) != 0 || unlockpt(interface_side) != 0)
        std::abort();
    fcntl(interface_side, F_SETFL, fcntl(interface_side, F_GETFL) | O_NONBLOCK);
    set_config_data("", 0);
    set_serial_device(0, ptsname(interface_side));
    com_port.number = 0;
    init_serial_module();
    if (open_serial_port() != 0)
        std::abort();
}

// Throws away what the program sent to the interface.
void drain_interface_side()
{
    char scratch[512];
    while (read(interface_side, scratch, sizeof scratch) > 0) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    start_allegro_for_fuzzing();
    open_stand_in_interface();
    if (size == 0 || size > 2048)
        return 0;
    const size_t reply_size = 1 + data[0];
    std::vector<char> reply(reply_size + 1, '\x55'); // one guard byte behind
    reply[0] = '\0';
    int overflow = 0;

    // A start on a clean line, as interface_send makes it.
    interface_send("0100");
    drain_interface_side();
    size_t written = 0;
    while (written < size - 1) {
        const ssize_t n = write(interface_side, data + 1 + written, size - 1 - written);
        if (n <= 0)
            break;
        written += size_t(n);
    }

    int result = RECEIVED_NOTHING;
    for (int quiet = 0; quiet < 2;) {
        result = collect_reply(reply.data(), reply_size, &overflow);
        if (result == RECEIVED_PROMPT)
            break;
        if (result == RECEIVED_NOTHING) {
            wait_for_serial_input(2);
            quiet++;
        } else {
            quiet = 0;
        }
        FUZZ_CHECK(std::strlen(reply.data()) < reply_size);
    }
    FUZZ_CHECK(reply[reply_size] == '\x55');
    const int reply_class = classify_collected_reply(nullptr, reply.data(), overflow);
    FUZZ_CHECK(reply_class >= REPLY_HEX_DATA && reply_class <= REPLY_OTHER);
    FUZZ_CHECK(!overflow || reply_class == REPLY_OTHER);
    return 0;
}
