// Reading readiness, pending codes and on-board test results through the
// link to the car: the order of the requests of each screen, what each reply
// adds to the results, and the alerts that end a read.
#include "test_results/result_reader.h"

#include <allegro.h>

#include <cstdio>
#include <cstring>

#include "link/car_link.h"
#include "link/exchange.h"
#include "link/serial_port.h"
#include "live_data/sensor_table.h"
#include "settings/options_dialog.h"
#include "test_results/pending_codes.h"
#include "test_results/reply_message.h"
#include "trouble_codes/code_list.h"

namespace {

enum Step {
    STEP_NONE,
    STEP_READINESS,   // "0101"
    STEP_PENDING,     // "07"
    STEP_PROTOCOL,    // "atdpn"
    STEP_SUPPORT,     // "06" and a range ID
    STEP_TESTS,       // "06" and a monitor ID (a test ID on K-line)
    STEP_O2_SUPPORT,  // "0500" and a sensor
    STEP_O2_TEST      // "05", a test ID and a sensor
};

enum { OXYGEN_SENSORS = 8, OXYGEN_STANDARD_TESTS = 10 };

TestResults results;
Step step = STEP_NONE;
bool reading = false;
bool request_out = false;      // sent, its reply awaited
char due_request[16] = "";     // to be sent once the chip has given its prompt
char last_request[16] = "";
int retries_left = LINK_RETRIES;
int current_id = 0;            // range, monitor or test ID of the request
int current_sensor = 0;
unsigned long sensor_tests = 0; // tests of current_sensor (service 05 mask)

void ask(Step next, const char *format, int a = 0, int b = 0)
{
    step = next;
    std::snprintf(due_request, sizeof due_request, format, a, b);
    std::snprintf(last_request, sizeof last_request, "%s", due_request);
}

void finish()
{
    reading = false;
    request_out = false;
    due_request[0] = '\0';
    step = STEP_NONE;
    results.read_done = true;
}

// Ends a read that failed: what was read so far stays shown.
void give_up()
{
    finish();
    results.read_done = false;
}

void port_alerts()
{
    static const char *const lines[3] = {"El puerto no esta listo.",
                                         "Favor de checar el puerto especificado",
                                         "y que no sea utilizado por otra aplicación"};
    port_not_ready_alerts(lines, "&Configurar puerto", show_options_dialog);
}

void alert_time_out()
{
    give_up();
    if (alert("Dispositivo no responde.", "Favor de checar la conexión",
              "y que los parámetros del puerto son correctos", "OK", "&Configurar puerto",
              27, 'c') == 2)
        show_options_dialog();
    port_alerts();
}

void alert_error(int reply_class)
{
    give_up();
    if (reply_class == REPLY_BUS_ERROR)
        alert("Bus Error: OBDII conexión del bus en corto en Vbatt o tierra.", nullptr, nullptr,
              "OK", nullptr, 0, 0);
    else
        alert("Error de comunicación: no se pudieron leer los resultados.",
              "Podría ser una mala conexión al vehiculo,", "checar el cable y tratar nuevamente.",
              "OK", nullptr, 0, 0);
}

// ---- What comes after each reply --------------------------------------------------

void ask_next_monitor(int after);
void ask_next_sensor();

void after_readiness()
{
    switch (results.mode) {
    case RESULTS_CONTINUOUS:
        ask(STEP_PENDING, "07");
        break;
    default:
        ask(STEP_PROTOCOL, "atdpn");
        break;
    }
}

void ask_support(int range)
{
    current_id = range;
    ask(STEP_SUPPORT, "06%02X", range);
}

void after_protocol()
{
    if (results.mode == RESULTS_OXYGEN && !results.is_can) {
        current_sensor = 0;
        ask_next_sensor();
    } else {
        ask_support(0);
    }
}

void after_support()
{
    const int range = next_support_range(&results.support);
    if (range > 0)
        ask_support(range);
    else
        ask_next_monitor(0);
}

// On CAN the monitors of the screen; on K-line every test the masks name.
void ask_next_monitor(int after)
{
    for (int id = next_supported_mid(&results.support, after); id > 0;
         id = next_supported_mid(&results.support, id)) {
        if (!results.is_can || mid_belongs_to(results.mode, id)) {
            current_id = id;
            ask(STEP_TESTS, "06%02X", id);
            return;
        }
    }
    finish();
}

void ask_next_test()
{
    for (int tid = current_id + 1; tid <= OXYGEN_STANDARD_TESTS; ++tid) {
        if (sensor_tests & (1ul << (32 - tid))) {
            current_id = tid;
            ask(STEP_O2_TEST, "05%02X%02X", tid, current_sensor);
            return;
        }
    }
    ask_next_sensor();
}

void ask_next_sensor()
{
    if (++current_sensor > OXYGEN_SENSORS) {
        finish();
        return;
    }
    ask(STEP_O2_SUPPORT, "0500%02X", current_sensor);
}

// The readiness of every unit: each answering unit's reply is one line.
void read_readiness(const char *text)
{
    results.unit_count = 0;
    char line[64];
    for (const char *p = text; *p != '\0' && results.unit_count < RESULT_MAX_UNITS;) {
        const int length = reply_line_length(p);
        if (length < static_cast<int>(sizeof line)) {
            std::memcpy(line, p, length);
            line[length] = '\0';
            if (decode_readiness(line, &results.units[results.unit_count]))
                ++results.unit_count;
        }
        p += length;
        if (*p == '\t')
            ++p;
    }
}

void read_pending(const char *text)
{
    static char stored_form[LINK_REPLY_SIZE];
    if (pending_codes_as_stored(text, stored_form, sizeof stored_form) < 0)
        stored_form[0] = '\0';
    results.pending_answered = true;
    results.pending_count = parse_trouble_codes(stored_form);
}

void read_protocol(const char *text)
{
    // "A6" after an automatic search, "6" when set: 6 to C are the CAN ones.
    const std::size_t length = std::strlen(text);
    const int number = length > 0 ? hex_digit_value(text[length - 1]) : -1;
    results.is_can = number >= 6;
}

void read_tests(const char *text)
{
    if (results.is_can) {
        const int room = RESULT_MAX_RECORDS - results.record_count;
        results.record_count += decode_test_records(text, current_id, results.records + results.record_count, room);
    } else {
        const int room = RESULT_MAX_RECORDS - results.legacy_count;
        results.legacy_count += decode_legacy_test_records(text, current_id, results.legacy + results.legacy_count, room);
    }
    results.tests_answered = results.record_count + results.legacy_count + results.oxygen_count > 0;
}

// Moves the read on after the reply to the request of `step` (text null
// when the car does not support it).
void reply_came(const char *text)
{
    switch (step) {
    case STEP_READINESS:
        if (text)
            read_readiness(text);
        after_readiness();
        break;
    case STEP_PENDING:
        if (text)
            read_pending(text);
        else
            results.pending_answered = true; // NO DATA: none pending
        finish();
        break;
    case STEP_PROTOCOL:
        read_protocol(text ? text : "");
        after_protocol();
        break;
    case STEP_SUPPORT:
        if (text)
            decode_mid_support(text, &results.support);
        // The range asked for is done with, whatever came: never asked twice.
        results.support.ranges_known |= static_cast<unsigned char>(1u << (current_id / 0x20));
        after_support();
        break;
    case STEP_TESTS:
        if (text)
            read_tests(text);
        ask_next_monitor(current_id);
        break;
    case STEP_O2_SUPPORT:
        sensor_tests = 0;
        current_id = 0;
        if (text && decode_oxygen_test_support(text, current_sensor, &sensor_tests))
            ask_next_test();
        else
            ask_next_sensor();
        break;
    case STEP_O2_TEST:
        if (text && results.oxygen_count < RESULT_MAX_OXYGEN &&
            decode_oxygen_test(text, current_id, current_sensor, &results.oxygen[results.oxygen_count]))
            ++results.oxygen_count;
        results.tests_answered = results.oxygen_count > 0;
        ask_next_test();
        break;
    default:
        finish();
        break;
    }
}

void handle_reply(const LinkReply *reply)
{
    if (step == STEP_PROTOCOL) {
        reply_came(reply->text);
        return;
    }
    switch (reply->reply_class) {
    case REPLY_HEX_DATA:
        retries_left = LINK_RETRIES;
        reply_came(reply->text);
        break;
    case REPLY_NO_DATA:
        retries_left = LINK_RETRIES;
        reply_came(nullptr);
        break;
    case REPLY_UNABLE_TO_CONNECT:
        give_up();
        unable_to_connect_alert();
        break;
    case REPLY_BUS_ERROR:
        alert_error(reply->reply_class);
        break;
    default:
        if (spend_retry(&retries_left))
            std::snprintf(due_request, sizeof due_request, "%s", last_request);
        else
            alert_error(reply->reply_class);
        break;
    }
}

void send_due_request()
{
    const int flags = step == STEP_PROTOCOL ? LINK_AT_COMMAND : 0;
    const int sent = link_request(due_request, 0, RESULT_REPLY_TIMEOUT_MS, flags);
    if (sent == LINK_SENT) {
        due_request[0] = '\0';
        request_out = true;
    } else if (sent == LINK_NO_PORT) {
        give_up();
        port_alerts();
    }
}

}  // namespace

ResultReaderStatus result_reader_status()
{
    return {reading, reading ? last_request : nullptr, retries_left};
}

const TestResults *test_results()
{
    return &results;
}

void result_reader_open(ResultMode mode)
{
    result_reader_let_go();
    std::memset(&results, 0, sizeof results);
    results.mode = mode;
    retries_left = LINK_RETRIES;
}

void result_reader_start()
{
    const ResultMode mode = results.mode;
    result_reader_let_go();
    std::memset(&results, 0, sizeof results);
    results.mode = mode;
    if (trouble_code_list.next)
        free_trouble_codes();
    // A read asked for asks about an ignored port again.
    if (com_port.status == PORT_IGNORED)
        com_port.status = PORT_NOT_OPEN;
    reading = true;
    ask(STEP_READINESS, "0101");
}

void result_reader_let_go()
{
    if (request_out)
        link_abandon();
    request_out = false;
    reading = false;
    due_request[0] = '\0';
    step = STEP_NONE;
}

int result_reader_step()
{
    const int state = link_poll();
    if (!reading) {
        if (com_port.status != PORT_READY)
            link_watch_port(); // a device that went away and is back
        return 0;
    }
    if (state == LINK_PORT_LOST) {
        give_up();
        port_alerts();
        return 1;
    }
    if (com_port.status != PORT_READY) {
        // The port went away between reads, or was never ready.
        give_up();
        port_alerts();
        return 1;
    }
    if (!request_out) {
        if (due_request[0] != '\0')
            send_due_request();
        return !reading;
    }
    switch (state) {
    case LINK_REPLIED:
        request_out = false;
        handle_reply(link_reply());
        return 1;
    case LINK_TIMED_OUT:
        request_out = false;
        alert_time_out();
        return 1;
    case LINK_PENDING:
        return 0;
    default: // the request is gone (the port was opened again)
        request_out = false;
        alert_time_out();
        return 1;
    }
}

bool mid_belongs_to(ResultMode mode, int mid)
{
    if (mode == RESULTS_OXYGEN)
        return mid >= 0x01 && mid <= 0x10;
    // Fuel system (81-84) and misfire (A1-B0) are the continuous monitors.
    return mode == RESULTS_NON_CONTINUOUS && mid >= 0x01 && mid < 0x81;
}

bool merged_readiness(const TestResults *results_read, Readiness *out)
{
    if (results_read == nullptr || results_read->unit_count == 0 || out == nullptr)
        return false;
    Readiness merged = results_read->units[0];
    auto merge = [](MonitorState a, MonitorState b) {
        if (a == MONITOR_INCOMPLETE || b == MONITOR_INCOMPLETE)
            return MONITOR_INCOMPLETE;
        if (a == MONITOR_COMPLETE || b == MONITOR_COMPLETE)
            return MONITOR_COMPLETE;
        return MONITOR_NOT_SUPPORTED;
    };
    merged.code_count = 0;
    merged.mil_on = false;
    for (int u = 0; u < results_read->unit_count; ++u) {
        const Readiness &unit = results_read->units[u];
        merged.mil_on = merged.mil_on || unit.mil_on;
        merged.code_count += unit.code_count;
        if (u == 0)
            continue;
        for (int i = 0; i < CONTINUOUS_MONITOR_COUNT; ++i)
            merged.continuous[i] = merge(merged.continuous[i], unit.continuous[i]);
        if (unit.compression_ignition != merged.compression_ignition)
            continue; // a unit of the other ignition names these bits otherwise
        for (int bit = 0; bit < NON_CONTINUOUS_MONITOR_COUNT; ++bit)
            merged.non_continuous[bit] = merge(merged.non_continuous[bit], unit.non_continuous[bit]);
    }
    *out = merged;
    return true;
}
