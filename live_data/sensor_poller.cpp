// The sensor polling engine: turns, requests through the link, decoding,
// retries and alerts, and the refresh rates.
#include "live_data/sensor_poller.h"

#include <allegro.h>

#include <cstdio>
#include <cstring>

#include <strings.h>

#include "link/car_link.h"
#include "link/serial_port.h"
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

void advance()
{
    current_row = current_row >= rows_on_page - 1 ? 0 : current_row + 1;
    stale_replies = 0;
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

// The turn passes on after a reply that carried no value for the row.
int pass_on_without_value(SensorEntry *entry)
{
    set_value_text(entry, NOT_AVAILABLE);
    update_refresh_rates(RATE_EVENT_ERROR);
    advance();
    retries_left = LINK_RETRIES;
    return D_REDRAWME;
}

int decode_data_reply(SensorEntry *entry, const char *text)
{
    // Only the first line (the first answering module) counts.
    char line[SENSOR_REPLY_SIZE];
    std::snprintf(line, sizeof line, "%.*s", static_cast<int>(std::strcspn(text, "\t")), text);
    if (std::strlen(line) < 4)
        return pass_on_without_value(entry);
    if (!answers_request(line, entry->command)) {
        // The answer to another row's request (late, after a stop that got
        // no prompt): thrown away without a word. This row's own request
        // went out after it, so its answer follows; wait for it afresh.
        // Anything else is no value for us.
        if (same_mode_answer(line, entry->command) && stale_replies == 0 &&
            link_await_again(SENSOR_REPLY_TIMEOUT_MS) == LINK_SENT) {
            stale_replies++;
            awaiting_reply = true;
            return D_O_K;
        }
        return pass_on_without_value(entry);
    }

    update_refresh_rates(RATE_EVENT_DATA);
    std::uint32_t value = 0;
    if (extract_sensor_value(line, entry->data_bytes, &value)) {
        // The formulas take the same 32 bits as an int.
        entry->formula(static_cast<int>(value), entry->value_text, sizeof entry->value_text);
    } else {
        set_value_text(entry, NOT_AVAILABLE);
    }
    advance();
    retries_left = LINK_RETRIES;
    return D_REDRAWME;
}

int complete_reply(SensorEntry *entry)
{
    device_responding = true;
    no_response_count = 0;
    const LinkReply *reply = link_reply();
    if (reply->reply_class == REPLY_HEX_DATA)
        return decode_data_reply(entry, reply->text);

    set_value_text(entry, NOT_AVAILABLE);
    update_refresh_rates(RATE_EVENT_ERROR);
    switch (reply->reply_class) {
    case REPLY_NO_DATA:
        advance();
        retries_left = LINK_RETRIES;
        return D_REDRAWME;
    case REPLY_UNABLE_TO_CONNECT:
        unable_to_connect_alert();
        advance();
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

int time_out(SensorEntry *entry)
{
    set_value_text(entry, NOT_AVAILABLE);
    if (no_response_count < 3) {
        no_response_count++;
    } else {
        no_response_count = 0;
        device_responding = false;
        if (!ignore_no_response)
            no_response_alert();
    }
    port_alerts();
    advance();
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

} // namespace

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
    if (!awaiting_reply) {
        if (switched_off) {
            advance();
            return D_O_K;
        }
        // Refused while the chip has not given its prompt yet (it is being
        // stopped after a time-out): the row asks again on the next message.
        if (link_request(entry->command, 0, SENSOR_REPLY_TIMEOUT_MS) == LINK_SENT)
            awaiting_reply = true;
        return D_O_K;
    }
    if (switched_off) {
        // Switched off while its reply is awaited: the reply is no row's to
        // show, and the turn passes on.
        sensor_poll_let_go();
        advance();
        return D_O_K;
    }
    switch (state) {
    case LINK_REPLIED:
        awaiting_reply = false;
        return complete_reply(entry);
    case LINK_TIMED_OUT:
        awaiting_reply = false;
        return time_out(entry);
    case LINK_PENDING:
        return D_O_K;
    default: // the request is gone (the port was opened again)
        awaiting_reply = false;
        return D_O_K;
    }
}

bool sensor_poll_request_due()
{
    return link_ready() && !awaiting_reply && rows_on_page > rows_off_count;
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

void update_refresh_rates(int event, Clock::time_point now)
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
    instant_rate = static_cast<float>(1.0 / seconds);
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
