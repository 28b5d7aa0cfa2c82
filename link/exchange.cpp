// Command exchange and reply classification.
#include "link/exchange.h"

#include <cstring>

#include <strings.h>

#include "link/serial_port.h"

void interface_send(const char *command)
{
    if (com_port.status != PORT_READY)
        return;
    comm_port_flush_output(port_handle);
    comm_port_flush_input(port_handle);
    comm_port_string_send(port_handle, command);
}

int interface_receive(char *buffer, std::size_t buffer_size)
{
    if (buffer_size == 0)
        return RECEIVED_NOTHING;
    std::size_t length = 0;
    if (com_port.status == PORT_READY) {
        while (length + 1 < buffer_size) {
            int byte = comm_port_test(port_handle);
            if (byte == -1 || byte == 0xFF)
                break;
            // A NUL would hide the rest of the piece, the prompt included.
            if (byte == 0)
                continue;
            buffer[length++] = static_cast<char>(byte);
        }
    }
    buffer[length] = '\0';

    if (char *prompt = std::strchr(buffer, '>')) {
        *prompt = '\0';
        return RECEIVED_PROMPT;
    }
    return length > 0 ? RECEIVED_DATA : RECEIVED_NOTHING;
}

static bool is_hex_digit(unsigned char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// A multi-frame CAN answer numbers its lines "0:", "1:", ... "F:", "0:": one hex
// digit and a colon opening a line are part of the data.
static bool is_frame_number(const char *line, const char *end)
{
    return end - line == 2 && is_hex_digit(static_cast<unsigned char>(line[0])) && line[1] == ':';
}

// The interface's progress lines, printed before the answer while it looks
// for the vehicle's protocol ("SEARCHING...") or wakes a slow bus ("BUS INIT:
// ...OK"). They tell nothing about the answer and are dropped; compared with
// their blanks already gone, like the status words.
static bool is_status_line(const char *begin, const char *end)
{
    static constexpr const char *progress[] = {"SEARCHING...", "BUSINIT:...OK"};
    std::size_t length = static_cast<std::size_t>(end - begin);
    for (const char *text : progress)
        if (std::strlen(text) == length && std::memcmp(begin, text, length) == 0)
            return true;
    return false;
}

// The length of the echo line that opens `reply` (the line and its line
// ends), or 0 when its first line is not the command.
static std::size_t echo_length(const char *command, const char *reply)
{
    if (command == nullptr || command[0] == '\0')
        return 0;
    std::size_t command_length = std::strlen(command);
    if (strncasecmp(reply, command, command_length) != 0)
        return 0;
    std::size_t end = command_length;
    while (reply[end] == ' ')
        end++;
    if (reply[end] != '\r' && reply[end] != '\n')
        return 0;
    while (reply[end] == '\r' || reply[end] == '\n')
        end++;
    return end;
}

int reply_echoes(const char *command, const char *reply)
{
    return echo_length(command, reply) != 0 ? -1 : 0;
}

int classify_reply(const char *command, char *reply)
{
    const char *read = reply + echo_length(command, reply);

    // Leading blanks, control characters and bytes 0x80..0xFF go.
    while (*read != '\0' && !(static_cast<unsigned char>(*read) >= 0x21 &&
                              static_cast<unsigned char>(*read) <= 0x7F))
        read++;

    char *write = reply;
    bool hexadecimal = true;
    // Start of the line being written and whether the reply was hexadecimal
    // before it, so that a status line can be taken back whole.
    char *line = reply;
    bool hexadecimal_before_line = true;
    for (;; read++) {
        unsigned char c = static_cast<unsigned char>(*read);
        if (c >= 0x21 && c <= 0x7F) {
            *write++ = static_cast<char>(c);
            if (!is_hex_digit(c) && !is_frame_number(line, write))
                hexadecimal = false;
            continue;
        }
        if (c != '\r' && c != '\n' && c != '\0')
            continue;
        // A line ends here.
        if (is_status_line(line, write)) {
            write = line;
            hexadecimal = hexadecimal_before_line;
        }
        if (c == '\0')
            break;
        if (write != reply && write[-1] != '\t')
            *write++ = '\t';
        line = write;
        hexadecimal_before_line = hexadecimal;
    }
    if (write != reply && write[-1] == '\t')
        write--;
    *write = '\0';

    if (hexadecimal)
        return REPLY_HEX_DATA;
    if (std::strcmp(reply, "NODATA") == 0)
        return REPLY_NO_DATA;
    if (std::strcmp(reply, "BUSBUSY") == 0)
        return REPLY_BUS_BUSY;
    if (std::strcmp(reply, "DATAERROR") == 0)
        return REPLY_DATA_ERROR;
    if (std::strstr(reply, "<DATAERROR") != nullptr)
        return REPLY_DATA_ERROR_2;
    if (std::strcmp(reply, "BUSERROR") == 0)
        return REPLY_BUS_ERROR;
    if (std::strcmp(reply, "BUSINIT:...ERROR") == 0)
        return REPLY_NO_DATA;
    if (std::strcmp(reply, "?") == 0)
        return REPLY_UNKNOWN_COMMAND;
    if (std::strcmp(reply, "UNABLETOCONNECT") == 0)
        return REPLY_UNABLE_TO_CONNECT;
    return REPLY_OTHER;
}

int collect_reply(char *reply, std::size_t reply_size, int *overflow)
{
    char piece[RECEIVE_BUFFER_SIZE];
    int result = interface_receive(piece, sizeof piece);
    if (reply_size == 0) {
        *overflow = -1;
        return result;
    }
    std::size_t used = strnlen(reply, reply_size - 1);
    std::size_t room = reply_size - 1 - used;
    std::size_t length = std::strlen(piece);
    if (length > room) {
        length = room;
        *overflow = -1;
    }
    std::memcpy(reply + used, piece, length);
    reply[used + length] = '\0';
    return result;
}

int classify_collected_reply(const char *command, char *reply, int overflow)
{
    int reply_class = classify_reply(command, reply);
    return overflow ? REPLY_OTHER : reply_class;
}
