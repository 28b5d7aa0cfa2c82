// options.cpp - the option table, its parsing and its help text.
#include "options.h"

#include "monitors.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const FaultName fault_names[] = {
    {"busbusy", FAULT_TEXT, "BUS BUSY", "\"BUS BUSY\""},
    {"dataerror", FAULT_TEXT, "DATA ERROR", "\"DATA ERROR\""},
    {"dataerror2", FAULT_DATA_ERROR_LINE, "<DATA ERROR", "\"<DATA ERROR\" as a line among the data lines"},
    {"buserror", FAULT_TEXT, "BUS ERROR", "\"BUS ERROR\""},
    {"businit", FAULT_TEXT, "BUS INIT: ...ERROR", "\"BUS INIT: ...ERROR\""},
    {"nodata", FAULT_TEXT, "NO DATA", "\"NO DATA\""},
    {"unknown", FAULT_TEXT, "?", "\"?\""},
    {"silent", FAULT_SILENT, nullptr, "nothing at all: no echo, no prompt"},
    {"garbage", FAULT_GARBAGE, nullptr, "random bytes (0x00 and 0xFF among\nthem), then the prompt"},
    {"refused", FAULT_REFUSED, nullptr, "the engine refuses: \"7F 01 12\" (7F, the\nservice, 12: sub-function not supported)"},
    {"pending", FAULT_PENDING, nullptr, "the engine first answers \"7F 01 78\"\n(7F, the service, 78: response pending),\nthe real answer follows 100 ms later"},
    {"lvreset", FAULT_LV_RESET, nullptr, "\"LV RESET\": the chip resets itself\n(echo on, protocol forgotten) and gives\nits banner"},
    {"bufferfull", FAULT_BUFFER_FULL, nullptr, "the first line, then \"BUFFER FULL\""},
};

bool parse_number(const char *text, long low, long high, long *out)
{
    char *end = nullptr;
    // Resetting errno first lets a range overflow from strtol be told apart from a stale error.
    // The checks reject an empty string (end == text), trailing characters such as "10ms" (*end),
    // and values outside [low, high]. A leading sign or whitespace still passes, so " +5" reads as
    // 5.
    errno = 0;
    long v = strtol(text, &end, 10);
    if (errno || end == text || *end || v < low || v > high)
        return false;
    *out = v;
    return true;
}

// usage_error never returns, so n is always set when this returns. For example, number("9", 1, 8,
// ...) exits with status 2 and prints what.
long number(const char *text, long low, long high, const char *what)
{
    long n;
    if (!parse_number(text, low, high, &n))
        usage_error(what, text);
    return n;
}

// One of the words of a choice ("on|off"): its index.
int choice(const char *text, const char *words, const char *what)
{
    // Splits words at '|' and compares text against each word, counting the index as it goes. For
    // example, "engine-last" in "engine-first|engine-last|interleaved" returns 1. The comparison
    // is exact and case-sensitive, so "Can" or "ca" match nothing.
    std::string all(words);
    int index = 0;
    // The loop condition is start <= size, so the last word, which has no bar after it, is still
    // tried. Setting start to size + 1 after that word ends the loop.
    for (size_t start = 0; start <= all.size(); index++) {
        size_t bar = std::min(all.find('|', start), all.size());
        if (all.compare(start, bar - start, text) == 0 && strlen(text) == bar - start)
            return index;
        start = bar + 1;
    }
    // When no word matches, this exits. Because usage_error is [[noreturn]], the function needs no
    // return here.
    usage_error(what, text);
}

// Comma-separated codes, each "CODE" or "7E9:CODE"; an empty list means none.
void parse_codes(const char *list, std::vector<UnitCode> *out)
{
    // The !all.empty() test makes "" add no codes. A trailing or doubled comma, as in "P0300,",
    // gives an empty piece, which parse_trouble_code rejects with exit status 2.
    std::string all(list);
    for (size_t start = 0; !all.empty() && start <= all.size();) {
        size_t comma = std::min(all.find(',', start), all.size());
        std::string one = all.substr(start, comma - start);
        UnitCode c = {0, 0};
        // A prefix must be exactly three hex digits followed by the colon. The id it gives becomes
        // an offset from 7E8, so "7E9:P0700" stores unit 1. Without a prefix, the code belongs to
        // unit 0.
        size_t colon = one.find(':');
        if (colon != std::string::npos) {
            char *end = nullptr;
            unsigned long id = strtoul(one.c_str(), &end, 16);
            if (colon != 3 || end != one.c_str() + 3 || id < 0x7E8 || id >= 0x7E8 + UNITS_WITH_CODES) {
                fprintf(stderr, "obdsim: unit '%s' in '%s' stores no codes: 7E8 or 7E9 (see --help)\n",
                        one.substr(0, colon).c_str(), list);
                exit(2);
            }
            c.unit = (int)(id - 0x7E8);
            // The prefix and colon are dropped, so only the code itself reaches
            // parse_trouble_code.
            one.erase(0, colon + 1);
        }
        if (!parse_trouble_code(one.c_str(), &c.code)) {
            fprintf(stderr, "obdsim: malformed trouble code '%s' in '%s' (see --help)\n", one.c_str(), list);
            exit(2);
        }
        // Codes are appended, so a repeated --codes or --pending adds to the earlier list instead
        // of replacing it.
        out->push_back(c);
        start = comma + 1;
    }
    // The per-unit limit is checked once all codes are parsed, over the whole accumulated vector,
    // against MAX_STORED_CODES.
    for (int unit = 0; unit < UNITS_WITH_CODES; unit++)
        if (std::count_if(out->begin(), out->end(), [unit](const UnitCode &c) { return c.unit == unit; }) > MAX_STORED_CODES)
            usage_error("too many trouble codes", list);
}

void parse_fault(const char *text, Options &o)
{
    // Text is "KIND" or "KIND:EVERY". EVERY must be a decimal from 1 to 1000000; for example,
    // "nodata:3" gives every 3, and a bare "nodata" keeps 1.
    std::string kind(text);
    unsigned long every = 1;
    size_t colon = kind.find(':');
    if (colon != std::string::npos) {
        long n;
        if (!parse_number(kind.c_str() + colon + 1, 1, 1000000, &n))
            usage_error("bad fault interval", text);
        every = (unsigned long)n;
        // The interval is cut off so that only the kind name is matched against fault_names.
        kind.resize(colon);
    }
    for (const FaultName &f : fault_names)
        if (kind == f.name) {
            // The Fault keeps a pointer into the static fault_names table, which lives for the
            // whole run. Faults stay in command-line order, and that order decides which one wins
            // when several apply.
            o.faults.push_back({&f, every});
            return;
        }
    usage_error("unknown fault kind", text);
}

// Comma-separated monitor names.
uint32_t parse_monitors(const char *list)
{
    uint32_t bits = 0;
    std::string all(list);
    for (size_t start = 0; !all.empty() && start <= all.size();) {
        size_t comma = std::min(all.find(',', start), all.size());
        // monitor_bit yields 0 for a name it does not know, and that is treated as an error.
        // Listing a name twice is harmless, because the bits are ORed.
        uint32_t bit = monitor_bit(all.substr(start, comma - start));
        if (!bit)
            usage_error("unknown monitor", list);
        bits |= bit;
        start = comma + 1;
    }
    return bits;
}

bool valid_vin(const std::string &vin)
{
    // Only exactly VIN_LENGTH characters of digits or capital letters pass. Lowercase letters are
    // rejected rather than converted.
    return vin.size() == VIN_LENGTH &&
           std::all_of(vin.begin(), vin.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'); });
}

// One row holds both how an option is parsed and how its help is printed. A null set marks --help,
// which parse_options handles by printing the help and exiting.
struct OptionSpec {
    const char *name;  // with its leading "--"
    const char *value; // the value's name in the help, nullptr for a switch
    void (*set)(Options &o, const char *value);
    const char *help;  // lines of help; a line "" starts a section before this option
    const char *section = nullptr;
};

// The lambda captures nothing, so it converts to the plain function pointer OptionSpec::set. The
// (void) casts keep unused parameters quiet. expr may hold several statements, and commas inside
// its parentheses do not split the macro argument.
#define SET(expr) [](Options &o, const char *v) { (void)o; (void)v; expr; }

// Rows are searched in this order and printed in this order. A row with a section starts a new
// help heading before itself.
const OptionSpec option_table[] = {
    {"--protocol", "can|legacy", SET(o.can = choice(v, "can|legacy", "--protocol takes can or legacy") == 0),
     "the car's bus: can = ISO 15765-4 CAN 11 bit 500 kbit/s\n"
     "(protocol 6, response IDs 7E8...), legacy = ISO 9141-2\n"
     "(protocol 3, headers 48 6B xx, checksum); default can",
     "The car:"},
    {"--ecus", "N", SET(o.ecus = (int)number(v, 1, MAX_ECUS, "--ecus takes 1 to 8")),
     "control units, 1-8: 7E8 the engine answers everything,\n"
     "7E9 the transmission answers 0100, 0101, 010D, 011C and\n"
     "its own codes, calibration ID and name, further units\n"
     "answer 0100 only; default 1"},
    {"--codes", "LIST", SET(parse_codes(v, &o.codes); o.codes_text = v),
     "stored trouble codes, comma-separated, each optionally\n"
     "prefixed by the unit storing it (7E8: or 7E9:, default\n"
     "7E8), e.g. P0300,7E9:P0700 (letter P/C/B/U, digit 0-3,\n"
     "three hex digits; at most 127 a unit); default none.\n"
     "While the MIL is on at start they are permanent codes\n"
     "too (mode 0A), which \"04\" does not clear. The first\n"
     "code of a unit has a freeze frame (mode 02)."},
    {"--pending", "LIST", SET(parse_codes(v, &o.pending); o.pending_text = v),
     "pending trouble codes (mode 07), as --codes"},
    {"--mil", "on|off", SET(o.mil = choice(v, "off|on", "--mil takes on or off")),
     "malfunction indicator lamp; default on when codes\n"
     "are given, off otherwise"},
    {"--not-ready", "LIST", SET(o.not_ready = parse_monitors(v)),
     "monitors of the engine still incomplete (bytes B and D\n"
     "of 0101), comma-separated, of: misfire, fuel,\n"
     "components, catalyst, heatedcatalyst, evap, secondaryair,\n"
     "ac, o2, o2heater, egr (the car supports misfire, fuel,\n"
     "components, catalyst, evap, o2, o2heater and egr);\n"
     "default none (all complete but for 5 minutes after \"04\")"},
    {"--order", "WHICH", SET(o.order = (Order)choice(v, "engine-first|engine-last|interleaved", "--order takes engine-first, engine-last or interleaved")),
     "the order the units' answers reach the bus:\n"
     "engine-first, engine-last (another unit answers before\n"
     "the engine, as a hybrid unit often does) or interleaved\n"
     "(two units' frames mixed, with headers on or off, as on\n"
     "real CAN cars); default engine-first"},
    {"--vin", "TEXT", SET(o.vin = v; if (!valid_vin(o.vin)) usage_error("--vin takes 17 capital letters and digits", v)),
     "vehicle identification number, 17 letters and digits\n"
     "(mode 09 PID 02); default 1QV4B2EC7PF000117"},
    {"--latency", "MS", SET(o.latency_ms = number(v, 0, 60000, "bad latency")),
     "vehicle response time before each answer to an OBD\n"
     "request, in milliseconds; default 10 on CAN, 40 on\n"
     "K-line (0 with --timing fast)"},
    {"--ignition", "on|off", SET(o.ignition = choice(v, "off|on", "--ignition takes on or off") == 1),
     "off: the key is out, no unit answers; every protocol\n"
     "search ends in \"UNABLE TO CONNECT\" (after 5 s with\n"
     "--timing real); default on"},
    {"--timing", "real|fast", SET(o.real_timing = choice(v, "real|fast", "--timing takes real or fast") == 0),
     "real: the chip's and the car's own times - the wait\n"
     "for further answers (AT ST, AT AT0/1/2) unless a\n"
     "response count ends it, the car's response time, the\n"
     "protocol search (1.5 s CAN, 5 s K-line), K-line request\n"
     "spacing (P3 55 ms, 10.4 kbit/s) and its 2.5 s five-baud\n"
     "initialisation, \"atz\" 0.9 s; fast: none of these (only\n"
     "\"atz\" 0.3 s and the wire's --baud), for tests that\n"
     "check words; default real",
     "The interface:"},
    {"--search-ms", "MS", SET(o.search_ms = number(v, 0, 60000, "bad search time")),
     "time of the protocol search that follows \"SEARCHING...\"\n"
     "on the first OBD request after a reset while the\n"
     "protocol is automatic; default as --timing has it"},
    {"--sp", "N", SET(o.sp = v; for (char &c : o.sp) c = (char)toupper((unsigned char)c)),
     "the protocol the chip keeps from its last session, as\n"
     "\"atsp N\" sets it: 0 automatic (a search after each\n"
     "reset), 1-C fixed (6 = CAN 11/500, 3 = ISO 9141-2, no\n"
     "search), A1-AC automatic trying N first; default 0"},
    {"--baud", "B", SET(o.baud = number(v, 0, 10000000, "bad baud rate")),
     "the wire's speed both ways, 10 bits per byte: a request\n"
     "is acted on once its bytes would have arrived, and the\n"
     "answer leaves at that pace; 0 = unpaced; default 9600"},
    {"--strict-baud", nullptr, SET(o.strict_baud = true),
     "behave like an adapter fixed at --baud B: while the\n"
     "speed its client set on the terminal differs from B,\n"
     "answer every command with the bytes a UART at the\n"
     "client's speed makes of the answer, and no prompt"},
    {"--tcp", "PORT", SET(o.tcp_port = number(v, 0, 65535, "--tcp takes a port number 0-65535")),
     "listen on 127.0.0.1:PORT (0: any free port) instead of\n"
     "opening a pseudo-terminal, as a Wi-Fi adapter does; one\n"
     "client at a time, the chip keeps its settings between"},
    {"--link", "PATH", SET(o.link = v),
     "also make PATH a symbolic link to the terminal\n"
     "(a stale link there is replaced; removed on exit)"},
    {"--fault", "KIND[:EVERY]", SET(parse_fault(v, o)),
     "answer every EVERY-th OBD request (all when EVERY is\n"
     "left out) with a fault; may be repeated, the first\n"
     "that applies wins. KIND is one of:"},
    {"--transcript", "FILE", SET(o.transcript = v),
     "write every received command (\"12.345 < 010C\")\n"
     "and every reply line (\"12.400 > 7E8 04 41 0C 1A F8 00 00 00 \")\n"
     "with seconds since start, as sent (an answer cut by\n"
     "\"STOPPED\" as far as it went); the echo is not\n"
     "written; bytes outside 0x20-0x7E and the backslash\n"
     "are escaped as \\r, \\n, \\\\ and \\xHH"},
    {"--seed", "N", SET(o.seed = (unsigned long)number(v, 0, 0x7FFFFFFF, "bad seed"); o.seed_given = true),
     "seed of the random bytes of the garbage fault;\n"
     "default taken from the clock"},
    {"--help", nullptr, nullptr, "show this text and exit"},
};

#undef SET

// Printed before the option list.
const char USAGE_HEAD[] =
    "Usage: obdsim [OPTION]...\n"
    "A simulated ELM327 v1.5 interface with a car behind it, on a pseudo-terminal.\n"
    "Prints the terminal's path (or, with --tcp, \"tcp:127.0.0.1:PORT\") as its\n"
    "first line on standard output once it serves, then answers AT commands and\n"
    "OBD requests until SIGINT or SIGTERM, or until its parent process ends.\n";

// Printed after the option list.
const char USAGE_TAIL[] =
    "\n"
    "AT commands: Z, WS, D, I, @1, RV, DP, DPN, E0/1, H0/1, S0/1, L0/1, CAF0/1,\n"
    "M0/1, AL, NL, PC, AT0/1/2, ST hh, SP h, SP Ah, TP h, TP Ah; accepted without\n"
    "effect: SH xxx/xxyyzz, CRA [xxx/xxxxxxxx], CF xxx, CM xxx, CFC0/1, FCSH xxx,\n"
    "FCSD bytes, FCSM 0-2, PPS, KW0/1, SW hh, IIA hh, TA hh, R0/1, D0/1, BI; MA\n"
    "prints nothing until a byte stops it; others answer \"?\". A bare carriage\n"
    "return repeats the last command; a hex digit after an OBD request\n"
    "(\"010C1\") is the number of answers to wait for. On CAN a service 01\n"
    "request may ask for up to six PIDs (\"010C0D0504110B\").\n"
    "\n"
    "Values follow a car that idles for 20 s and then drives a 60 s city cycle\n"
    "over and over, warming up from 20 degrees C. \"04\" clears the stored and\n"
    "pending codes, the freeze frame and the MIL. Services 01, 02 (with its\n"
    "frame number), 03, 04, 05 (K-line), 06 (CAN), 07, 09 and 0A. Exit status:\n"
    "0 after a signal, 1 when the terminal or port cannot be set up, 2 for a\n"
    "wrong option.\n";

// The help text of each option starts at this column.
constexpr int HELP_COLUMN = 23;

// Help lines after the first start at column `indent_rest`.
void print_help_lines(const char *text, int first_indent, int indent_rest = HELP_COLUMN)
{
    // The first line follows the option head already printed, so first_indent only pads up to the
    // column. Later lines are padded to indent_rest.
    int indent = first_indent;
    for (const char *line = text; *line;) {
        const char *end = strchr(line, '\n');
        // The last line may lack a '\n', so its length comes from strlen. A trailing '\n' ends the
        // loop without printing an empty line.
        int n = end ? (int)(end - line) : (int)strlen(line);
        printf("%*s%.*s\n", indent, "", n, line);
        indent = indent_rest;
        line = end ? end + 1 : line + n;
    }
}

void print_usage()
{
    fputs(USAGE_HEAD, stdout);
    for (const OptionSpec &s : option_table) {
        if (s.section)
            printf("\n%s\n", s.section);
        // For example, "  --ecus N" is 10 characters and gets 13 spaces, reaching column 23. "
        // --protocol can|legacy" is 23 characters, so it gets only 2 spaces.
        std::string head = std::string("  ") + s.name + (s.value ? std::string(" ") + s.value : "");
        printf("%s", head.c_str());
        print_help_lines(s.help, head.size() < HELP_COLUMN ? HELP_COLUMN - (int)head.size() : 2);
        // Each fault name is padded to 12 characters at column 25. Its help lines continue at
        // column 37, under the first help line.
        if (strcmp(s.name, "--fault") == 0) {
            for (const FaultName &f : fault_names) {
                printf("%*s%-12s", HELP_COLUMN + 2, "", f.name);
                print_help_lines(f.help, 0, HELP_COLUMN + 2 + 12);
            }
            printf("%*sAT commands are not OBD requests and never fail.\n", HELP_COLUMN, "");
        }
    }
    fputs(USAGE_TAIL, stdout);
}

const OptionSpec *find_option(const std::string &name)
{
    // Matching is exact on the whole name with its "--", so abbreviations are not accepted.
    for (const OptionSpec &s : option_table)
        if (name == s.name)
            return &s;
    return nullptr;
}

} // namespace

[[noreturn]] void usage_error(const char *what, const char *value)
{
    // A null value prints as ''. Exit status 2 is the wrong-option status the usage text promises.
    fprintf(stderr, "obdsim: %s: '%s' (see --help)\n", what, value ? value : "");
    exit(2);
}

Options parse_options(int argc, char **argv)
{
    Options o;
    for (int i = 1; i < argc; i++) {
        // "--name=value" is split only when the argument starts with "--". value then points into
        // argv's own storage, so link, transcript and the code texts stored in Options rely on
        // argv outliving them.
        std::string name = argv[i];
        const char *value = nullptr;
        size_t eq = name.find('=');
        if (name.compare(0, 2, "--") == 0 && eq != std::string::npos) {
            value = argv[i] + eq + 1;
            name.resize(eq);
        }
        const OptionSpec *entry = find_option(name);
        // --help acts as soon as it is reached: earlier options are already applied, and later
        // ones are never looked at.
        if (entry && !entry->set) {
            print_usage();
            exit(0);
        }
        // An unknown word as the last argument cannot have a value, so it gets the combined
        // message.
        if (!entry && !value && i + 1 >= argc)
            usage_error("missing value or unknown option", argv[i]);
        if (!entry)
            usage_error(("unknown option " + name).c_str(), value ? value : argv[i + 1]);
        if (entry->value && !value) {
            if (i + 1 >= argc)
                usage_error("missing value or unknown option", argv[i]);
            // A separate value is taken as-is even if it starts with "--". For example, "--vin
            // --ecus" makes "--ecus" the VIN, which valid_vin then rejects.
            value = argv[++i];
        } else if (!entry->value && value) {
            usage_error("takes no value", argv[i]);
        }
        // Later options overwrite earlier ones. The exceptions are codes, pending and faults,
        // which their setters append to.
        entry->set(o, value);
    }
    // These checks run after the loop because --ecus may follow --codes. For example, "--codes
    // 7E9:P0700" with the default of 1 ECU gives unit 1 >= 1 and fails.
    for (const UnitCode &c : o.codes)
        if (c.unit >= o.ecus)
            usage_error("a code of unit 7E9 needs --ecus 2 or more", o.codes_text);
    for (const UnitCode &c : o.pending)
        if (c.unit >= o.ecus)
            usage_error("a code of unit 7E9 needs --ecus 2 or more", o.pending_text);
    // The default tcp_port of -1 means a pseudo-terminal, so any --tcp value, 0 included,
    // conflicts with --strict-baud. --baud 0 conflicts with it too.
    if (o.strict_baud && (o.tcp_port >= 0 || o.baud == 0))
        usage_error("--strict-baud needs a terminal and a --baud other than 0", "--strict-baud");
    // --link names a path for the pseudo-terminal, which is not opened when --tcp is given.
    if (o.link && o.tcp_port >= 0)
        usage_error("--link needs a terminal, not --tcp", o.link);
    return o;
}
