// chip.cpp - AT commands, OBD requests and the serving loop of the chip.
#include "chip.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <poll.h>
#include <unistd.h>

namespace {

const char BANNER[] = "ELM327 v1.5";
const char DEVICE_DESCRIPTION[] = "OBDII to RS232 Interpreter";
// "atz": about 0.9 s on real chips with their LED test ("atws" skips it);
// 0.3 s with --timing fast.
constexpr double RESET_SECONDS = 0.9, WARM_START_SECONDS = 0.3, FAST_RESET_SECONDS = 0.3;
constexpr double ST_UNIT = 0.004;        // "at st hh" counts 4 ms
constexpr int DEFAULT_ST = 0x32;
constexpr double PENDING_EXTRA = 0.1;    // "7F xx 78": the real answer comes this much later
constexpr double IGNITION_OFF_SEARCH = 5.0; // the chip tries every protocol in vain
constexpr double INTERLEAVE_STEP = 0.001;   // --order interleaved: a unit's frames this far apart
constexpr size_t MAX_COMMAND = 64;     // characters of a command line; longer gives "?"
constexpr size_t MAX_REQUEST = 7;      // data bytes of an OBD request (one CAN frame)

// ---- Protocols ------------------------------------------------------------------

const char *const protocol_names[] = {
    "AUTO",
    "SAE J1850 PWM",
    "SAE J1850 VPW",
    "ISO 9141-2",
    "ISO 14230-4 (KWP 5BAUD)",
    "ISO 14230-4 (KWP FAST)",
    "ISO 15765-4 (CAN 11/500)",
    "ISO 15765-4 (CAN 29/500)",
    "ISO 15765-4 (CAN 11/250)",
    "ISO 15765-4 (CAN 29/250)",
    "SAE J1939 (CAN 29/250)",
    "USER1 CAN (11* /125)",
    "USER2 CAN (11* /50)",
};
constexpr int PROTOCOL_COUNT = sizeof protocol_names / sizeof protocol_names[0];
constexpr int FIRST_CAN_PROTOCOL = 6, FIRST_KLINE_PROTOCOL = 3;
bool is_can_protocol(int p) { return p >= FIRST_CAN_PROTOCOL; }

int active_protocol(const Box &box) { return box.automatic && box.connected ? box.bus->protocol : box.protocol; }

// CR (and LF after "atl1") after each line.
std::string line_end(const Box &box) { return box.set.linefeeds ? "\r\n" : "\r"; }

std::string with_line_ends(const Box &box, const std::string &text)
{
    if (!box.set.linefeeds)
        return text;
    std::string out;
    for (char c : text) {
        out += c;
        if (c == '\r')
            out += '\n';
    }
    return out;
}

// Sends answer lines and the prompt; the echo has gone before.
SendResult send_lines(Box &box, const std::vector<std::string> &lines)
{
    std::string bytes;
    for (const std::string &line : lines) {
        record('>', line);
        bytes += line + line_end(box);
    }
    return send(box.wire, bytes + line_end(box) + ">");
}

// The battery as the chip measures it at its supply pin: what the
// alternator gives while the engine runs, less the wiring's drop.
std::string battery_volts()
{
    char text[16];
    snprintf(text, sizeof text, "%.1fV", module_volts(elapsed()) - 0.1);
    return text;
}

// "atsp N": 0 automatic, N fixed, 0x100 | N automatic trying N first.
void choose_protocol(Box &box, int value)
{
    box.protocol = value & 0xFF;
    box.automatic = box.protocol == 0 || value > 0xFF;
    box.connected = box.bus_awake = false;
}

void reset_settings(Box &box)
{
    box.set = Settings();
    box.connected = false;
    box.bus_awake = false;
    box.adaptive = 1;
    box.st = DEFAULT_ST;
    box.learnt = -1;
}

// ---- Time ----------------------------------------------------------------------

bool real_timing(const Box &box) { return box.options.real_timing; }

double latency(const Box &box)
{
    if (box.options.latency_ms >= 0)
        return (double)box.options.latency_ms / 1000;
    return real_timing(box) ? box.bus->times.response : 0;
}

double search_time(const Box &box)
{
    if (box.options.search_ms >= 0)
        return (double)box.options.search_ms / 1000;
    if (!real_timing(box))
        return 0;
    return box.options.ignition ? box.bus->times.search : IGNITION_OFF_SEARCH;
}

// The whole wait for answers ("at st"); "NO DATA" comes after it.
double full_wait(const Box &box) { return real_timing(box) ? (box.st ? box.st : DEFAULT_ST) * ST_UNIT : 0; }

// The wait for further answers after the last one: the full wait under
// "at at0" and before the chip has seen an answer; otherwise a time learnt
// from the car's response time, shorter still under "at at2".
double further_wait(const Box &box)
{
    double full = full_wait(box);
    if (!real_timing(box) || box.adaptive == 0 || box.learnt < 0)
        return full;
    return std::min(full, box.adaptive == 1 ? 2 * box.learnt + 0.020 : box.learnt + 0.010);
}

int hex_value(char c) { return c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1; }
bool all_hex(const std::string &text) { return std::all_of(text.begin(), text.end(), [](char c) { return hex_value(c) >= 0; }); }

// Waits until the deadline unless a byte comes first (true then).
bool interrupted_before(Box &box, double deadline)
{
    if (!box.inbox.empty())
        return true;
    while (!stop_requested && now() < deadline)
        if (wait_for(box.wire.fd, POLLIN, deadline) > 0)
            return true;
    return stop_requested;
}

// The byte that stopped an answer is taken and dropped, as the chip does.
SendResult stopped(Box &box, bool mid_line)
{
    if (box.inbox.empty()) {
        char c;
        if (read(box.wire.fd, &c, 1) < 0 && box.wire.listener >= 0)
            drop_client(box.wire);
    } else {
        box.inbox.erase(0, 1);
        box.arrivals.erase(box.arrivals.begin());
    }
    record('>', "STOPPED");
    return send(box.wire, with_line_ends(box, std::string(mid_line ? "\r" : "") + "STOPPED\r\r>"));
}

// "atma" on a bus where nothing is sent: silence until a byte stops it.
SendResult monitor_all(Box &box)
{
    while (!interrupted_before(box, now() + 3600))
        ;
    return stop_requested ? ENDED : stopped(box, false);
}

// ---- AT commands ----------------------------------------------------------------

enum Argument {
    NONE, BIT, BIT_012, HEX_BYTE, PROTOCOL,
    HEADER,   // three or six hex digits ("atsh 7df", "atsh 686af1")
    FILTER,   // nothing, three or eight hex digits ("atcra", "atcra 7e8")
    CAN_ID,   // three hex digits
    DATA      // one to five bytes as hex digits
};

typedef SendResult (*AtAction)(Box &box, int value);

struct AtCommand {
    const char *name; // after "AT"
    Argument argument;
    AtAction action;
};

SendResult ok(Box &box) { return send_lines(box, {"OK"}); }

SendResult banner_after_reset(Box &box)
{
    record('>', BANNER);
    return send(box.wire, with_line_ends(box, std::string("\r\r") + BANNER + "\r\r>"));
}

SendResult describe_protocol(Box &box, bool number)
{
    int p = active_protocol(box);
    char text[48];
    if (number)
        snprintf(text, sizeof text, box.automatic ? "A%X" : "%X", p);
    else
        snprintf(text, sizeof text, box.automatic && p ? "AUTO, %s" : "%s", protocol_names[p]);
    return send_lines(box, {text});
}

const AtCommand at_commands[] = {
    {"Z", NONE, [](Box &b, int) {
         reset_settings(b);
         if (!sleep_until(now() + (real_timing(b) ? RESET_SECONDS : FAST_RESET_SECONDS)))
             return ENDED;
         return banner_after_reset(b);
     }},
    {"WS", NONE, [](Box &b, int) {
         reset_settings(b);
         if (!sleep_until(now() + (real_timing(b) ? WARM_START_SECONDS : 0)))
             return ENDED;
         return banner_after_reset(b);
     }},
    {"D", NONE, [](Box &b, int) { reset_settings(b); return ok(b); }},
    {"I", NONE, [](Box &b, int) { return send_lines(b, {BANNER}); }},
    {"@1", NONE, [](Box &b, int) { return send_lines(b, {DEVICE_DESCRIPTION}); }},
    {"RV", NONE, [](Box &b, int) { return send_lines(b, {battery_volts()}); }},
    {"DP", NONE, [](Box &b, int) { return describe_protocol(b, false); }},
    {"DPN", NONE, [](Box &b, int) { return describe_protocol(b, true); }},
    {"E", BIT, [](Box &b, int v) { b.set.echo = v; return ok(b); }},
    {"H", BIT, [](Box &b, int v) { b.set.format.headers = v; return ok(b); }},
    {"S", BIT, [](Box &b, int v) { b.set.format.spaces = v; return ok(b); }},
    {"L", BIT, [](Box &b, int v) { b.set.linefeeds = v; return ok(b); }},
    {"CAF", BIT, [](Box &b, int v) { b.set.format.auto_format = v; return ok(b); }},
    {"M", BIT, [](Box &b, int) { return ok(b); }},
    {"AL", NONE, [](Box &b, int) { return ok(b); }}, // no message here is longer than seven bytes
    {"NL", NONE, [](Box &b, int) { return ok(b); }},
    {"PC", NONE, [](Box &b, int) { b.connected = b.bus_awake = false; return ok(b); }},
    {"AT", BIT_012, [](Box &b, int v) { b.adaptive = v; return ok(b); }},
    {"ST", HEX_BYTE, [](Box &b, int v) { b.st = v; return ok(b); }},
    // Accepted and without effect here: the car has one address, the bus is
    // never busy, the chip's flow control and its K-line keep-alive are as
    // the car expects. "atma" prints nothing until a byte stops it.
    {"SH", HEADER, [](Box &b, int) { return ok(b); }},
    {"CRA", FILTER, [](Box &b, int) { return ok(b); }},
    {"CF", CAN_ID, [](Box &b, int) { return ok(b); }},
    {"CM", CAN_ID, [](Box &b, int) { return ok(b); }},
    {"CFC", BIT, [](Box &b, int) { return ok(b); }},
    {"FCSH", CAN_ID, [](Box &b, int) { return ok(b); }},
    {"FCSD", DATA, [](Box &b, int) { return ok(b); }},
    {"FCSM", BIT_012, [](Box &b, int) { return ok(b); }},
    {"PPS", NONE, [](Box &b, int) { return ok(b); }},
    {"KW", BIT, [](Box &b, int) { return ok(b); }},
    {"SW", HEX_BYTE, [](Box &b, int) { return ok(b); }},
    {"IIA", HEX_BYTE, [](Box &b, int) { return ok(b); }},
    {"TA", HEX_BYTE, [](Box &b, int) { return ok(b); }},
    {"R", BIT, [](Box &b, int) { return ok(b); }},
    {"D", BIT, [](Box &b, int) { return ok(b); }},
    {"BI", NONE, [](Box &b, int) { return ok(b); }},
    {"MA", NONE, [](Box &b, int) { return monitor_all(b); }},
    {"SP", PROTOCOL, [](Box &b, int v) {
         choose_protocol(b, v);
         return ok(b);
     }},
    {"TP", PROTOCOL, [](Box &b, int v) {
         b.protocol = v & 0xFF;
         b.automatic = true;
         b.connected = b.bus_awake = false;
         return ok(b);
     }},
};


// The argument of an AT command, or -1 when the text does not fit it. An
// automatic protocol ("A6") gives 0x100 + its number.
int parse_argument(Argument kind, const std::string &text)
{
    switch (kind) {
    case NONE: return text.empty() ? 0 : -1;
    case BIT: return text == "0" ? 0 : text == "1" ? 1 : -1;
    case BIT_012: return text.size() == 1 && text[0] >= '0' && text[0] <= '2' ? text[0] - '0' : -1;
    case HEX_BYTE: return text.size() == 2 && hex_value(text[0]) >= 0 && hex_value(text[1]) >= 0 ? hex_value(text[0]) * 16 + hex_value(text[1]) : -1;
    case HEADER: return (text.size() == 3 || text.size() == 6) && all_hex(text) ? 0 : -1;
    case FILTER: return (text.empty() || text.size() == 3 || text.size() == 8) && all_hex(text) ? 0 : -1;
    case CAN_ID: return text.size() == 3 && all_hex(text) ? 0 : -1;
    case DATA: return !text.empty() && text.size() <= 10 && text.size() % 2 == 0 && all_hex(text) ? 0 : -1;
    case PROTOCOL: {
        bool a = text.size() == 2 && text[0] == 'A';
        int p = text.size() == (a ? 2u : 1u) ? hex_value(text.back()) : -1;
        return p < 0 || p >= PROTOCOL_COUNT ? -1 : a ? 0x100 | p : p;
    }
    }
    return -1;
}

SendResult answer_at_command(Box &box, const std::string &cmd)
{
    for (const AtCommand &c : at_commands) {
        size_t n = strlen(c.name);
        if (cmd.compare(2, n, c.name) != 0)
            continue;
        int value = parse_argument(c.argument, cmd.substr(2 + n));
        if (value >= 0)
            return c.action(box, value);
    }
    return send_lines(box, {"?"});
}

// ---- OBD requests ---------------------------------------------------------------

const Fault *fault_for(const Box &box, unsigned long request_number)
{
    for (const Fault &f : box.options.faults)
        if (request_number % f.every == 0)
            return &f;
    return nullptr;
}

std::string garbage(Box &box)
{
    std::string bytes = {'\xFF', '\0', "#%&*Z~"[box.random() % 6]};
    size_t n = 8 + box.random() % 17;
    while (bytes.size() < n) {
        char c = (char)(box.random() & 0xFF);
        if (c != '>')
            bytes += c;
    }
    std::shuffle(bytes.begin(), bytes.end(), box.random);
    return bytes;
}

// Hex digits: an even number are a request; one more is the number of
// answers to wait for.
bool is_obd_request(const std::string &cmd)
{
    return cmd.size() >= 2 && cmd.size() <= 2 * MAX_REQUEST + 1 &&
           cmd.find_first_not_of("0123456789ABCDEF") == std::string::npos &&
           (cmd.size() % 2 == 0 || cmd.back() != '0');
}

struct TimedLine {
    std::string text;
    double at; // when its last byte has reached the chip from the bus
};

// The lines of the units' answers, each with the moment it has reached the
// chip: the first unit answers at `first`, the others shortly after; a
// response-pending answer ("7F xx 78") delays the rest of that unit's.
std::vector<TimedLine> schedule(const Box &box, const std::vector<UnitAnswer> &answers, double first)
{
    std::vector<TimedLine> lines;
    const BusTimes &times = box.bus->times;
    double scale = real_timing(box) ? 1 : 0;
    bool mixed = box.options.order == INTERLEAVED;
    for (size_t i = 0; i < answers.size(); i++) {
        // Interleaved: the units' lines alternate, whatever the timing.
        double t = first + (mixed ? (double)i * INTERLEAVE_STEP / 2 : scale * (double)i * times.next_unit);
        for (const std::vector<uint8_t> &m : answers[i].messages) {
            std::vector<std::string> mine;
            box.bus->message_lines(box.set.format, answers[i].unit, m, mine);
            size_t frames = box.car.can ? can_frames(m).size() : 1;
            double bytes = box.car.can ? 8.0 * (double)frames : (double)(m.size() + 4);
            double span = bytes * times.answer_byte + (double)(frames - 1) * times.frame_gap;
            double step = mixed ? INTERLEAVE_STEP : scale * span / (double)std::max<size_t>(1, mine.size());
            for (const std::string &line : mine) {
                t += step;
                lines.push_back({line, t});
            }
            if (m.size() == 3 && m[0] == 0x7F && m[2] == 0x78)
                t += scale * PENDING_EXTRA;
        }
    }
    std::stable_sort(lines.begin(), lines.end(), [](const TimedLine &x, const TimedLine &y) { return x.at < y.at; });
    return lines;
}

// Sends the answer lines of an OBD request, none before it has come from
// the bus, and the prompt not before prompt_at; a byte that comes meanwhile
// stops it.
SendResult send_obd_lines(Box &box, const std::vector<TimedLine> &lines, double prompt_at)
{
    auto check = [&box](double deadline) { return interrupted_before(box, deadline); };
    for (const TimedLine &line : lines) {
        std::string bytes = line.text + line_end(box);
        size_t sent = 0;
        SendResult r = send_paced(box.wire, bytes, check, &sent, line.at);
        if (r == ENDED)
            return r;
        if (r == INTERRUPTED) {
            if (sent > 0)
                record('>', line.text.substr(0, std::min(sent, line.text.size())));
            return stopped(box, sent > 0 && sent < bytes.size());
        }
        record('>', line.text);
    }
    SendResult r = send_paced(box.wire, line_end(box) + ">", check, nullptr, prompt_at);
    return r == INTERRUPTED ? stopped(box, false) : r;
}

// The answer of a fixed protocol that is not the car's: nothing on that bus.
const char *wrong_bus_answer(int protocol)
{
    if (is_can_protocol(protocol))
        return "CAN ERROR";
    return protocol >= FIRST_KLINE_PROTOCOL ? "BUS INIT: ...ERROR" : "NO DATA";
}

// Waits until the deadline; false (with "STOPPED" sent, or after a stop
// signal: *result) when a byte came first.
bool wait_quietly(Box &box, double deadline, SendResult *result)
{
    if (!interrupted_before(box, deadline))
        return true;
    *result = stop_requested ? ENDED : stopped(box, false);
    return false;
}

// Before the first request after a reset: the search of an automatic
// protocol ("SEARCHING..."), or the five-baud wake-up of a fixed K-line
// ("BUS INIT: ...OK"). False when the answer ends there (*result).
bool reach_the_car(Box &box, SendResult *result)
{
    if (box.automatic && !box.connected) {
        record('>', "SEARCHING...");
        if ((*result = send(box.wire, "SEARCHING..." + line_end(box))) == ENDED)
            return false;
        if (!wait_quietly(box, now() + search_time(box), result))
            return false;
        if (!box.options.ignition) {
            *result = send_lines(box, {"UNABLE TO CONNECT"});
            return false;
        }
        box.connected = box.bus_awake = true;
        return true;
    }
    if (box.automatic)
        return true;
    if (box.protocol != box.bus->protocol || !box.options.ignition) {
        if (wait_quietly(box, now() + full_wait(box), result))
            *result = send_lines(box, {wrong_bus_answer(box.protocol)});
        return false;
    }
    if (box.bus->times.init > 0 && !box.bus_awake) {
        if ((*result = send(box.wire, "BUS INIT: ")) == ENDED ||
            !wait_quietly(box, now() + (real_timing(box) ? box.bus->times.init : 0), result))
            return false;
        record('>', "BUS INIT: ...OK");
        if ((*result = send(box.wire, "...OK" + line_end(box))) == ENDED)
            return false;
        box.bus_awake = true;
    }
    return true;
}

SendResult answer_obd(Box &box, const std::string &cmd)
{
    std::vector<uint8_t> request;
    for (size_t i = 0; i + 1 < cmd.size(); i += 2)
        request.push_back((uint8_t)strtoul(cmd.substr(i, 2).c_str(), nullptr, 16));
    size_t wanted = cmd.size() % 2 ? (size_t)hex_value(cmd.back()) : 0;

    SendResult result = SENT;
    if (!reach_the_car(box, &result))
        return result;

    const Fault *fault = fault_for(box, box.obd_requests);
    if (fault && fault->what->kind == FAULT_GARBAGE) {
        std::string bytes = garbage(box);
        record('>', bytes);
        return send(box.wire, bytes + "\r\r>");
    }
    if (fault && fault->what->kind == FAULT_TEXT)
        return send_lines(box, {fault->what->text});
    if (fault && fault->what->kind == FAULT_LV_RESET) { // the supply dipped: a reset of its own
        record('>', "LV RESET");
        record('>', BANNER);
        reset_settings(box);
        choose_protocol(box, 0);
        return send(box.wire, with_line_ends(box, std::string("LV RESET\r\r") + BANNER + "\r\r>"));
    }

    // The request on the bus, after the pause the bus needs since the last answer.
    const BusTimes &times = box.bus->times;
    double sent_at = now();
    if (real_timing(box))
        sent_at = std::max(sent_at, box.bus_free_at + times.spacing) +
                  (double)(request.size() + (size_t)times.request_overhead) * times.request_byte;
    std::vector<UnitAnswer> answers = answer_obd_request(box.car, request.data(), request.size(), elapsed());
    if (fault && fault->what->kind == FAULT_REFUSED)
        answers = {{0, {{0x7F, request[0], 0x12}}}};
    if (fault && fault->what->kind == FAULT_PENDING && !answers.empty() && answers[0].unit == 0)
        answers[0].messages.insert(answers[0].messages.begin(), {0x7F, request[0], 0x78});
    if (box.options.order == ENGINE_LAST && !answers.empty() && answers[0].unit == 0)
        std::rotate(answers.begin(), answers.begin() + 1, answers.end());
    if (real_timing(box) && latency(box) > full_wait(box))
        answers.clear(); // too late: the chip has stopped listening
    bool counted = wanted > 0 && answers.size() >= wanted;
    if (counted)
        answers.resize(wanted);
    std::vector<TimedLine> lines = schedule(box, answers, sent_at + latency(box));
    if (fault && fault->what->kind == FAULT_BUFFER_FULL && !lines.empty()) {
        lines.resize(1);
        lines.push_back({"BUFFER FULL", lines[0].at});
        return send_obd_lines(box, lines, lines[0].at);
    }
    if (fault && fault->what->kind == FAULT_DATA_ERROR_LINE) // a damaged frame among the good ones
        lines.insert(lines.begin() + (lines.empty() ? 0 : 1), {fault->what->text, lines.empty() ? sent_at : lines[0].at});
    double prompt_at;
    if (lines.empty()) {
        prompt_at = box.bus_free_at = sent_at + full_wait(box);
        lines.push_back({"NO DATA", prompt_at});
    } else {
        box.learnt = latency(box);
        box.bus_free_at = lines.back().at;
        prompt_at = lines.back().at + (counted ? 0 : further_wait(box));
    }
    return send_obd_lines(box, lines, prompt_at);
}

// ---- Serving ---------------------------------------------------------------------

// Acts on one received line (without its carriage return).
SendResult handle_line(Box &box, const std::string &raw)
{
    record('<', raw);
    if (box.options.strict_baud) {
        long speed = client_speed(box.wire);
        if (speed != box.wire.baud) {
            // The chip heard noise and answers "?" at its own speed; the
            // client's UART makes of that what it can. No prompt gets through.
            std::string heard = misread(raw + "\r", speed ? speed : 1, box.wire.baud);
            std::string answer = (box.set.echo ? heard + "\r" : "") + "?\r\r>";
            std::string bytes = misread(with_line_ends(box, answer), box.wire.baud, speed ? speed : 1);
            std::replace(bytes.begin(), bytes.end(), '>', '\xBE');
            if (!bytes.empty())
                record('>', bytes);
            return send(box.wire, bytes);
        }
    }
    std::string cmd;
    for (char c : raw)
        if ((unsigned char)c > ' ')
            cmd += (char)toupper((unsigned char)c);
    if (cmd.empty())
        cmd = box.last_command;
    else
        box.last_command = cmd;
    bool obd = is_obd_request(cmd);
    if (obd) {
        box.obd_requests++;
        const Fault *fault = fault_for(box, box.obd_requests);
        if (fault && fault->what->kind == FAULT_SILENT)
            return SENT;
    }
    if (box.set.echo && send(box.wire, with_line_ends(box, raw + "\r")) == ENDED)
        return ENDED;
    if (cmd.empty())
        return send(box.wire, ">");
    if (cmd.size() > MAX_COMMAND)
        return send_lines(box, {"?"});
    if (cmd.compare(0, 2, "AT") == 0)
        return answer_at_command(box, cmd);
    if (obd)
        return answer_obd(box, cmd);
    return send_lines(box, {"?"});
}

// Reads what the client sent into the inbox, noting when each byte arrives
// at the wire's speed. False when the client has gone.
bool receive(Box &box)
{
    char buf[256];
    ssize_t n = read(box.wire.fd, buf, sizeof buf);
    if (box.wire.listener >= 0 && (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)))
        return false; // the client has gone
    if (n <= 0) { // nobody on the other side of the terminal just now
        if (!(n < 0 && errno == EAGAIN))
            sleep_until(now() + 0.05);
        return true;
    }
    double bt = byte_time(box.wire);
    double t = std::max(now(), box.wire.rx_free_at);
    for (ssize_t i = 0; i < n; i++) {
        if (buf[i] == '\n')
            continue;
        t += bt;
        box.inbox += buf[i];
        box.arrivals.push_back(t);
    }
    box.wire.rx_free_at = t;
    // A line without an end is cut short, as the chip's buffer is.
    if (box.inbox.find('\r') == std::string::npos && box.inbox.size() > 4 * MAX_COMMAND) {
        box.inbox.resize(4 * MAX_COMMAND);
        box.arrivals.resize(4 * MAX_COMMAND);
    }
    return true;
}

} // namespace

void set_up(Box &box, const Options &options)
{
    box.options = options;
    box.bus = options.can ? &CAN_BUS : &KLINE_BUS;
    box.car.can = options.can;
    box.car.ecus = options.ecus;
    box.car.codes = options.codes;
    box.car.pending = options.pending;
    box.car.not_ready = options.not_ready;
    box.car.mil = options.mil < 0 ? !options.codes.empty() : options.mil == 1;
    if (box.car.mil)
        box.car.permanent = box.car.codes;
    if (!options.vin.empty())
        box.car.vin = options.vin;
    box.wire.baud = options.baud;
    int sp = parse_argument(PROTOCOL, options.sp);
    if (sp < 0)
        usage_error("--sp takes a protocol 0-C or A1-AC", options.sp.c_str());
    choose_protocol(box, sp);
    box.random.seed(options.seed_given ? options.seed : (unsigned long)time(nullptr) ^ (unsigned long)getpid());
}

void serve(Box &box)
{
    while (!stop_requested) {
        if (box.wire.listener >= 0 && box.wire.fd < 0 && !accept_client(box.wire))
            return;
        size_t cr = box.inbox.find('\r');
        if (cr == std::string::npos) {
            if (wait_for(box.wire.fd, POLLIN, -1) > 0 && !receive(box)) {
                drop_client(box.wire);
                box.inbox.clear();
                box.arrivals.clear();
            }
            continue;
        }
        if (!sleep_until(box.arrivals[cr]))
            return;
        // The answer's first byte leaves once the carriage return is in.
        box.wire.free_at = std::max(box.wire.free_at, box.arrivals[cr]);
        std::string line = box.inbox.substr(0, std::min(cr, 4 * MAX_COMMAND));
        box.inbox.erase(0, cr + 1);
        box.arrivals.erase(box.arrivals.begin(), box.arrivals.begin() + (long)cr + 1);
        if (handle_line(box, line) == ENDED)
            return;
    }
}
