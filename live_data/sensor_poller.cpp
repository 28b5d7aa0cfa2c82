// The sensor polling engine: turns, requests through the link, decoding,
// retries and alerts, and the refresh rates.
#include "live_data/sensor_poller.h"

#include <allegro.h>

#include <cstdio>
#include <cstring>

#include <strings.h>

#include "link/car_link.h"
#include "link/serial_port.h"
#include "live_data/sensor_requests.h"
#include "settings/options_dialog.h"

int rows_on_page = 0;
int rows_off_count = 0;

namespace {

using Clock = std::chrono::steady_clock;

const char NOT_AVAILABLE[] = "N/A";

int current_row = 0;
bool awaiting_reply = false;
bool device_responding = false;
bool ignore_no_response = false;
int retries_left = LINK_RETRIES;
int no_response_count = 0;
// Replies of another PID thrown away in the current turn.
int stale_replies = 0;

// The rows of the page, in turn order.
SensorEntry *page_rows[MAX_PAGE_ROWS];

// What the car and the chip can do, learnt when the screen opens: the chip's
// version, its protocol, the PIDs the units support.
// The protocol is asked after the masks: before the first request after a
// reset the chip has not searched for it yet.
enum PrepareStep { PREPARE_ATI, PREPARE_MASKS, PREPARE_PROTOCOL, PREPARE_DONE };
PrepareStep prepare_step = PREPARE_ATI;
int prepare_mask_base = 0;
PidSupport support;
bool several_pids = false; // ISO 15765-4: up to six PIDs a request
// A chip that answered "?" to a request with a count (or says it is older
// than v1.3) gets plain requests until the program ends.
bool counts_refused = false;

// The request in flight: the rows it serves (the turn's row first), the
// PIDs it asks, the last row of the page it covers, the count sent with it.
int request_rows[MAX_PAGE_ROWS];
int request_row_count = 0;
std::uint8_t request_pids[MAX_PIDS_PER_REQUEST];
int request_pid_count = 0;
int request_last_row = 0;
int request_answers = 0;
char request_text[SENSOR_COMMAND_SIZE + 2 * MAX_PIDS_PER_REQUEST];

// Refresh rates.
bool rates_running = false;
Clock::time_point last_data;
float instant_rate = 0;
float average_rate = 0;
int rate_sample_count = 0;
float rate_sum = 0;

void set_value_text(SensorEntry *entry, const char *text)
{
    std::snprintf(entry->value_text, sizeof entry->value_text, "%s", text);
}

void advance_to(int last_row)
{
    current_row = last_row >= rows_on_page - 1 ? 0 : last_row + 1;
    stale_replies = 0;
}

void advance()
{
    advance_to(current_row);
}

int command_pid(const SensorEntry *entry)
{
    unsigned pid = 0;
    return std::sscanf(entry->command + 2, "%2x", &pid) == 1 ? static_cast<int>(pid) : -1;
}

bool row_supported(const SensorEntry *entry)
{
    return std::strncmp(entry->command, "01", 2) != 0 || pid_supported(support, command_pid(entry));
}

SensorEntry *page_row(int row)
{
    return row >= 0 && row < rows_on_page && row < MAX_PAGE_ROWS ? page_rows[row] : nullptr;
}

bool row_due(const SensorEntry *entry)
{
    return entry != nullptr && entry->enabled != 0 && row_supported(entry);
}

// ---- Alerts -------------------------------------------------------------------

void error_alert(int reply_class)
{
    switch (reply_class) {
    case REPLY_BUS_ERROR:
        alert("Bus Error: La trayectoria OBDII en cortocircuito con Vbatt o Tierra.", nullptr,
              nullptr, "OK", nullptr, 0, 0);
        break;
    case REPLY_BUS_BUSY:
        alert("OBD Bus Ocupado: no se puede leer el sensor", nullptr, nullptr, "OK", nullptr, 0, 0);
        break;
    case REPLY_DATA_ERROR:
    case REPLY_DATA_ERROR_2:
        alert("Data Error: ha habido una perdida de datos.",
              "Usted podría tener una mala conexión con el vehículo,", "cheque el cable.", "OK",
              nullptr, 0, 0);
        break;
    default:
        alert("Serial Link Error: checa la conexión serial",
              "entre la computadora y la interface OBDII.", nullptr, "OK", nullptr, 0, 0);
        break;
    }
}

void no_response_alert()
{
    int choice = alert3("El dispositivo no responde.", "Checar que está conectado",
                        "y que los parámetros del puerto sean correctos", "&OK",
                        "&Configurar Puerto", "&Ignorar", 'o', 'c', 'i');
    if (choice == 2)
        show_options_dialog();
    else if (choice == 3)
        ignore_no_response = true;
}

void port_alerts()
{
    static const char *const lines[3] = {"No esta listo el puerto.",
                                         "Favor de checar que se ha especificado el puerto correcto",
                                         "y que no hay otra aplicación usandolo"};
    port_not_ready_alerts(lines, "&Configurar Puerto", show_options_dialog);
}

// ---- The turn -----------------------------------------------------------------

// Whether a normalised reply line begins with the answer to the request's
// mode (the mode + 0x40: "41" for "01").
bool same_mode_answer(const char *line, const char *command)
{
    unsigned mode = 0;
    if (std::sscanf(command, "%2x", &mode) != 1)
        return false;
    char expected[3];
    std::snprintf(expected, sizeof expected, "%02X", (mode + 0x40) & 0xFF);
    return strncasecmp(line, expected, 2) == 0;
}

// Whether it begins with that and the request's PID ("410C" for "010C").
bool answers_request(const char *line, const char *command)
{
    return same_mode_answer(line, command) && strncasecmp(line + 2, command + 2, 2) == 0;
}

// Every row the request serves shows "N/A".
void request_rows_not_available()
{
    for (int i = 0; i < request_row_count; i++)
        if (SensorEntry *entry = page_row(request_rows[i]))
            if (entry->enabled != 0)
                set_value_text(entry, NOT_AVAILABLE);
}

// The turn passes on after a reply that carried no value for the rows.
int pass_on_without_value()
{
    request_rows_not_available();
    update_refresh_rates(RATE_EVENT_ERROR);
    advance_to(request_last_row);
    retries_left = LINK_RETRIES;
    return D_REDRAWME;
}

// Decodes `line` (the normalised one-PID answer "41", PID, data) into the row.
void show_value(SensorEntry *entry, const char *line)
{
    std::uint32_t value = 0;
    if (extract_sensor_value(line, entry->data_bytes, &value)) {
        // The formulas take the same 32 bits as an int.
        entry->formula(static_cast<int>(value), entry->value_text, sizeof entry->value_text);
    } else {
        set_value_text(entry, NOT_AVAILABLE);
    }
}

// Waits once more for the request's own answer after a late answer to an
// earlier request (after a stop that got no prompt). True when it does.
bool await_own_answer(const char *line)
{
    if (!same_mode_answer(line, request_text) || stale_replies != 0 ||
        link_await_again(SENSOR_REPLY_TIMEOUT_MS) != LINK_SENT)
        return false;
    stale_replies++;
    awaiting_reply = true;
    return true;
}

int decode_one_pid(SensorEntry *entry, const char *text)
{
    // Only the first line (the first answering module) counts.
    char line[SENSOR_REPLY_SIZE];
    std::snprintf(line, sizeof line, "%.*s", static_cast<int>(std::strcspn(text, "\t")), text);
    if (std::strlen(line) < 4)
        return pass_on_without_value();
    if (!answers_request(line, entry->command)) {
        // The answer to another row's request: thrown away without a word,
        // and this row's own answer, which follows, awaited afresh.
        if (await_own_answer(line))
            return D_O_K;
        return pass_on_without_value();
    }
    // Rows after the turn's that show the same PID take the same answer.
    int values = 1;
    show_value(entry, line);
    for (int i = 1; i < request_row_count; i++) {
        SensorEntry *other = page_row(request_rows[i]);
        if (other != nullptr && other->enabled != 0) {
            show_value(other, line);
            values++;
        }
    }
    update_refresh_rates(RATE_EVENT_DATA, Clock::now(), values);
    advance_to(request_last_row);
    retries_left = LINK_RETRIES;
    return D_REDRAWME;
}

// Every row of a request of several PIDs takes its own PID's bytes from the
// one answer; a row whose PID is not there shows "N/A". A row switched off
// meanwhile is left alone.
int decode_several_pids(const Answer &answer, const char *text)
{
    int values = 0;
    for (int i = 0; i < request_row_count; i++) {
        SensorEntry *entry = page_row(request_rows[i]);
        if (entry == nullptr || entry->enabled == 0)
            continue;
        char line[4 + 2 * MAX_MESSAGE_BYTES + 1];
        if (pid_answer_line(answer, request_pids, request_pid_count, command_pid(entry), line,
                            sizeof line)) {
            show_value(entry, line);
            values++;
        } else {
            set_value_text(entry, NOT_AVAILABLE);
        }
    }
    if (values == 0) {
        char first[8];
        std::snprintf(first, sizeof first, "%.2s", text);
        if (await_own_answer(first))
            return D_O_K;
        return pass_on_without_value();
    }
    update_refresh_rates(RATE_EVENT_DATA, Clock::now(), values);
    advance_to(request_last_row);
    retries_left = LINK_RETRIES;
    return D_REDRAWME;
}

int complete_reply(SensorEntry *entry)
{
    const LinkReply *reply = link_reply();
    if (reply->reply_class == REPLY_UNKNOWN_COMMAND && request_answers > 0) {
        // A chip that does not know the count digit: plain requests from now
        // on; the row asks again at once, nothing spent.
        counts_refused = true;
        return D_O_K;
    }
    if (reply->reply_class == REPLY_HEX_DATA) {
        Answer answer;
        read_answer(reply->text, &answer);
        learn_answer_count(request_text, request_answers, answer.count, Clock::now());
        if (request_pid_count > 1)
            return decode_several_pids(answer, reply->text);
        return decode_one_pid(entry, reply->text);
    }
    if (reply->reply_class == REPLY_NO_DATA)
        learn_answer_count(request_text, request_answers, 0, Clock::now());

    request_rows_not_available();
    update_refresh_rates(RATE_EVENT_ERROR);
    switch (reply->reply_class) {
    case REPLY_NO_DATA:
        advance_to(request_last_row);
        retries_left = LINK_RETRIES;
        return D_REDRAWME;
    case REPLY_UNABLE_TO_CONNECT:
        unable_to_connect_alert();
        advance_to(request_last_row);
        retries_left = LINK_RETRIES;
        return D_REDRAWME;
    case REPLY_BUS_ERROR:
        error_alert(reply->reply_class);
        retries_left = LINK_RETRIES;
        return D_REDRAWME;
    default:
        if (spend_retry(&retries_left))
            return D_O_K;
        error_alert(reply->reply_class);
        return D_REDRAWME;
    }
}

// One more time-out in a row: the fourth brings the no-response alert.
void count_time_out()
{
    if (no_response_count < 3) {
        no_response_count++;
    } else {
        no_response_count = 0;
        device_responding = false;
        if (!ignore_no_response)
            no_response_alert();
    }
    port_alerts();
}

int time_out()
{
    request_rows_not_available();
    count_time_out();
    advance_to(request_last_row);
    return D_REDRAWME;
}

// The device hung up or vanished: the port is not ready, as the status line
// now says, and the user is asked what to do.
int port_lost(SensorEntry *entry)
{
    awaiting_reply = false;
    device_responding = false;
    set_value_text(entry, NOT_AVAILABLE);
    port_alerts();
    advance();
    return D_REDRAWME;
}

// The request of the turn's row: on CAN, together with the rows after it on
// the page that are due, up to six PIDs (rows of the same PID share it).
void build_request(int row)
{
    request_row_count = 0;
    request_pid_count = 0;
    request_last_row = row;
    const int limit = several_pids ? MAX_PIDS_PER_REQUEST : 1;
    for (int r = row; r < rows_on_page && r < MAX_PAGE_ROWS; r++) {
        SensorEntry *entry = page_rows[r];
        if (r > row && !several_pids)
            break; // one row a request, as ever
        if (r > row && !row_due(entry))
            continue;
        const int pid = command_pid(entry);
        bool known = false;
        for (int i = 0; i < request_pid_count; i++)
            known = known || request_pids[i] == pid;
        if (!known) {
            if (request_pid_count == limit || pid < 0 || std::strncmp(entry->command, "01", 2) != 0 ||
                (r > row && std::strncmp(page_rows[row]->command, "01", 2) != 0))
                break;
            request_pids[request_pid_count++] = static_cast<std::uint8_t>(pid);
        }
        request_rows[request_row_count++] = r;
        request_last_row = r;
    }
    if (request_pid_count <= 1) {
        std::snprintf(request_text, sizeof request_text, "%s", page_rows[row]->command);
        return;
    }
    int n = std::snprintf(request_text, sizeof request_text, "01");
    for (int i = 0; i < request_pid_count; i++)
        n += std::snprintf(request_text + n, sizeof request_text - n, "%02X", request_pids[i]);
}

// ---- What the car and the chip can do ----------------------------------------------

// One step of learning it, on the turn's idle message.
int prepare_turn(int state)
{
    if (!awaiting_reply) {
        if (prepare_step == PREPARE_ATI)
            std::snprintf(request_text, sizeof request_text, "ATI");
        else if (prepare_step == PREPARE_PROTOCOL)
            std::snprintf(request_text, sizeof request_text, "ATDPN");
        else
            std::snprintf(request_text, sizeof request_text, "01%02X", prepare_mask_base);
        const int flags = prepare_step == PREPARE_MASKS ? 0 : LINK_AT_COMMAND;
        if (link_request(request_text, 0, SENSOR_REPLY_TIMEOUT_MS, flags) == LINK_SENT)
            awaiting_reply = true;
        return D_O_K;
    }
    if (state != LINK_REPLIED && state != LINK_TIMED_OUT)
        return D_O_K;
    awaiting_reply = false;
    const char *text = state == LINK_REPLIED ? link_reply()->text : "";
    if (state == LINK_REPLIED) {
        device_responding = true;
        no_response_count = 0;
    } else {
        count_time_out();
    }
    switch (prepare_step) {
    case PREPARE_ATI:
        if (!chip_takes_counts(text))
            counts_refused = true;
        prepare_step = PREPARE_MASKS;
        prepare_mask_base = 0;
        break;
    case PREPARE_PROTOCOL:
        several_pids = protocol_is_iso_can(text);
        prepare_step = PREPARE_DONE;
        break;
    default:
        if (state == LINK_REPLIED && link_reply()->reply_class == REPLY_HEX_DATA &&
            note_support_masks(&support, prepare_mask_base, text) &&
            next_mask_wanted(support, prepare_mask_base)) {
            prepare_mask_base += 0x20;
        } else {
            prepare_step = PREPARE_PROTOCOL;
        }
        break;
    }
    return prepare_step == PREPARE_DONE ? D_REDRAWME : D_O_K;
}

} // namespace

void sensor_error_alert(int reply_class)
{
    error_alert(reply_class);
}

SensorPollStatus sensor_poll_status()
{
    return {current_row, awaiting_reply, device_responding, no_response_count, retries_left};
}

void sensor_poll_open()
{
    sensor_poll_let_go();
    device_responding = false;
    ignore_no_response = false;
    rows_off_count = 0;
    prepare_step = PREPARE_ATI;
    support = PidSupport();
    several_pids = false;
    forget_answer_counts();
}

void sensor_poll_set_rows(SensorEntry *const rows[], int count)
{
    for (int i = 0; i < MAX_PAGE_ROWS; i++)
        page_rows[i] = i < count ? rows[i] : nullptr;
}

void sensor_poll_page_changed()
{
    sensor_poll_let_go();
    current_row = 0;
    stale_replies = 0;
    no_response_count = 0;
    instant_rate = average_rate = 0;
    rate_sample_count = 0;
    rate_sum = 0;
    rates_running = false; // the next decoded reply starts the clock
}

void sensor_poll_let_go()
{
    if (awaiting_reply)
        link_abandon();
    awaiting_reply = false;
}

void sensor_poll_all_rows_off()
{
    no_response_count = 0;
}

int sensor_poll_turn(SensorEntry *entry, bool switched_off)
{
    const int state = link_poll();
    if (state == LINK_PORT_LOST)
        return port_lost(entry);
    if (com_port.status != PORT_READY) {
        // A device that went away is used again as soon as it is back.
        return link_watch_port() ? D_REDRAWME : D_O_K;
    }
    if (prepare_step != PREPARE_DONE)
        return prepare_turn(state);
    if (!awaiting_reply) {
        if (switched_off)  {
            advance();
            return D_O_K;
        }
        if (!row_supported(entry)) {
            // The car lacks it: never asked.
            advance();
            if (std::strcmp(entry->value_text, NOT_AVAILABLE) == 0)
                return D_O_K;
            set_value_text(entry, NOT_AVAILABLE);
            return D_REDRAWME;
        }
        build_request(current_row);
        request_answers = counts_refused ? 0 : learnt_answer_count(request_text, Clock::now());
        // Refused while the chip has not given its prompt yet (it is being
        // stopped after a time-out): the row asks again on the next message.
        if (link_request(request_text, request_answers, SENSOR_REPLY_TIMEOUT_MS) == LINK_SENT)
            awaiting_reply = true;
        return D_O_K;
    }
    if (switched_off && request_row_count <= 1) {
        // Switched off while its reply is awaited: the reply is no row's to
        // show, and the turn passes on.
        sensor_poll_let_go();
        advance();
        return D_O_K;
    }
    switch (state) {
    case LINK_REPLIED:
        awaiting_reply = false;
        device_responding = true;
        no_response_count = 0;
        return complete_reply(entry);
    case LINK_TIMED_OUT:
        awaiting_reply = false;
        return time_out();
    case LINK_PENDING:
        return D_O_K;
    default: // the request is gone (the port was opened again)
        awaiting_reply = false;
        return D_O_K;
    }
}

bool sensor_poll_request_due()
{
    if (!link_ready() || awaiting_reply)
        return false;
    if (prepare_step != PREPARE_DONE)
        return true;
    for (int row = 0; row < rows_on_page; row++)
        if (row_due(page_row(row)))
            return true;
    return false;
}


// ---- Refresh rates ----------------------------------------------------------------

float sensor_instant_rate()
{
    return instant_rate;
}

float sensor_average_rate()
{
    return average_rate;
}

void update_refresh_rates(int event, Clock::time_point now, int values)
{
    if (!rates_running) {
        if (event == RATE_EVENT_DATA) {
            last_data = now;
            rates_running = true;
        }
        return;
    }
    const double seconds = std::chrono::duration<double>(now - last_data).count();
    // No time since the last decoded reply: there is no rate to tell, and
    // the readouts stay as they are.
    if (!(seconds > 0))
        return;
    instant_rate = static_cast<float>((event == RATE_EVENT_DATA && values > 0 ? values : 1) / seconds);
    const int active = rows_on_page - rows_off_count;
    if (rate_sample_count < active) {
        rate_sum = static_cast<float>(rate_sum + instant_rate);
        rate_sample_count++;
    } else if (rate_sample_count > 0) {
        average_rate = static_cast<float>(rate_sum / rate_sample_count);
        rate_sample_count = 0;
        rate_sum = 0;
    }
    if (event == RATE_EVENT_DATA)
        last_data = now;
    broadcast_dialog_message(MSG_RATES_UPDATED, 0);
}
