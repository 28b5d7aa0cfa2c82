// Reading the freeze frames: the steps of a read, one request each through
// the link to the car, what each reply line tells about its unit, and the
// alerts that end a read.
#include "freeze_frame/frame_reader.h"

#include <allegro.h>

#include <cstdio>
#include <cstring>

#include "link/car_link.h"
#include "link/serial_port.h"
#include "live_data/sensor_poller.h"
#include "settings/options_dialog.h"

namespace {

// The chip's answer to "ath1" or "ath0" takes a few milliseconds.
const int SETTING_TIMEOUT_MS = 1100;

enum Step {
    STEP_NONE,        // no read under way
    STEP_HEADERS_ON,  // "ath1"
    STEP_MASK,        // "02BB00" for the mask of base BB
    STEP_CODE,        // "020200"
    STEP_PID,         // "02PP00" for each PID to read
    STEP_HEADERS_OFF  // "ath0"
};

Step step = STEP_NONE;
bool due = false;        // the step's request is still to go out
bool awaiting = false;   // it went out; its reply is awaited
bool finishing = false;  // the screen closes: no alerts, headers off, done
bool headers_on = false; // "ath1" went out since the chip last had them off
bool codes_read = false;
// A reply came without headers (the chip was reset, or its echo was found on
// and switched off with the headers): "ath1" goes out once more and the step
// is asked again.
bool headers_restored = false;
Step resume_step = STEP_NONE;
bool responding = false;
int retries_left = LINK_RETRIES;
int mask_base = 0;
char request[16];

int pids[256]; // the PIDs of the sensor table to read, in table order
int pid_count = 0;
int pid_index = 0;

FrameUnit units[FRAME_MAX_UNITS];
int unit_total = 0;
int frame_units[FRAME_MAX_UNITS]; // indices of the units with a frame, by identifier
int frame_unit_total = 0;

// ---- Alerts --------------------------------------------------------------------

void port_alerts()
{
    static const char *const lines[3] = {"No esta listo el puerto.",
                                         "Favor de checar que se ha especificado el puerto correcto",
                                         "y que no hay otra aplicación usandolo"};
    port_not_ready_alerts(lines, "&Configurar Puerto", show_options_dialog);
}

void no_response_alert()
{
    if (alert("El dispositivo no responde.", "Checar que está conectado",
              "y que los parámetros del puerto sean correctos", "&OK", "&Configurar Puerto", 'o',
              'c') == 2)
        show_options_dialog();
}

// ---- Units -----------------------------------------------------------------------

FrameUnit *unit_named(const char *name)
{
    for (int i = 0; i < unit_total; i++)
        if (std::strcmp(units[i].unit, name) == 0)
            return &units[i];
    if (unit_total == FRAME_MAX_UNITS)
        return nullptr;
    FrameUnit *unit = &units[unit_total++];
    std::memset(unit, 0, sizeof *unit);
    std::snprintf(unit->unit, sizeof unit->unit, "%s", name);
    return unit;
}

void sort_frame_units()
{
    frame_unit_total = 0;
    for (int i = 0; i < unit_total; i++) {
        if (units[i].code[0] == '\0')
            continue;
        int at = frame_unit_total++;
        while (at > 0 && std::strcmp(units[frame_units[at - 1]].unit, units[i].unit) > 0) {
            frame_units[at] = frame_units[at - 1];
            at--;
        }
        frame_units[at] = i;
    }
}

bool some_frame_supports(int pid)
{
    for (int k = 0; k < frame_unit_total; k++)
        if (pid_supported(units[frame_units[k]].supported, pid))
            return true;
    return false;
}

bool some_unit_supports(int pid)
{
    for (int i = 0; i < unit_total; i++)
        if (pid_supported(units[i].supported, pid))
            return true;
    return false;
}

void list_pids_to_read()
{
    bool listed[256] = {};
    pid_count = 0;
    for (const SensorEntry *entry = sensor_table; entry->formula; entry++) {
        const int pid = sensor_pid(entry);
        if (pid >= 0 && !listed[pid] && some_frame_supports(pid)) {
            listed[pid] = true;
            pids[pid_count++] = pid;
        }
    }
}

// What each line of a data reply tells about its unit. False when no line
// named its unit.
bool take_lines(const char *text)
{
    bool any = false;
    for (const char *line = text; *line;) {
        const std::size_t length = std::strcspn(line, "\t");
        FrameLine split;
        FrameUnit *unit = split_unit_line(line, length, &split) ? unit_named(split.unit) : nullptr;
        if (unit != nullptr) {
            any = true;
            if (step == STEP_MASK)
                frame_support_mask(split.answer, mask_base, unit->supported);
            else if (step == STEP_CODE)
                frame_trouble_code(split.answer, unit->code);
            else if (step == STEP_PID)
                std::snprintf(unit->answers[pids[pid_index]], FRAME_ANSWER_SIZE, "%s", split.answer);
        }
        line += length;
        if (*line == '\t')
            line++;
    }
    return any;
}

// ---- Steps -------------------------------------------------------------------------

void go_to(Step next)
{
    step = next;
    due = next != STEP_NONE;
    retries_left = LINK_RETRIES;
}

// The read ends: headers go off first when they were switched on.
void end_read()
{
    go_to(headers_on ? STEP_HEADERS_OFF : STEP_NONE);
}

// The port is gone: nothing more can be sent.
void drop_read()
{
    awaiting = false;
    headers_on = false; // a chip that comes back is reset first
    go_to(STEP_NONE);
}

void next_step()
{
    switch (step) {
    case STEP_HEADERS_ON:
        if (resume_step != STEP_NONE) {
            go_to(resume_step);
            resume_step = STEP_NONE;
        } else {
            mask_base = 0;
            go_to(STEP_MASK);
        }
        break;
    case STEP_MASK:
        if (unit_total == 0) { // no unit keeps a frame
            codes_read = true;
            end_read();
        } else if (mask_base < 0xE0 && some_unit_supports(mask_base + 0x20)) {
            mask_base += 0x20;
            go_to(STEP_MASK);
        } else {
            go_to(STEP_CODE);
        }
        break;
    case STEP_CODE:
        codes_read = true;
        sort_frame_units();
        list_pids_to_read();
        pid_index = 0;
        if (pid_count > 0)
            go_to(STEP_PID);
        else
            end_read();
        break;
    case STEP_PID:
        if (++pid_index < pid_count)
            go_to(STEP_PID);
        else
            end_read();
        break;
    case STEP_HEADERS_OFF:
        headers_on = false;
        go_to(STEP_NONE);
        break;
    default:
        go_to(STEP_NONE);
        break;
    }
}

bool setting_step()
{
    return step == STEP_HEADERS_ON || step == STEP_HEADERS_OFF;
}

void write_request()
{
    switch (step) {
    case STEP_HEADERS_ON: std::snprintf(request, sizeof request, "ath1"); break;
    case STEP_HEADERS_OFF: std::snprintf(request, sizeof request, "ath0"); break;
    case STEP_MASK: std::snprintf(request, sizeof request, "02%02X00", mask_base); break;
    case STEP_CODE: std::snprintf(request, sizeof request, "020200"); break;
    case STEP_PID: std::snprintf(request, sizeof request, "02%02X00", pids[pid_index]); break;
    default: request[0] = '\0'; break;
    }
}

int send_due_request()
{
    write_request();
    const int sent = setting_step()
                         ? link_request(request, 0, SETTING_TIMEOUT_MS, LINK_AT_COMMAND)
                         : link_request(request, 0, FRAME_REPLY_TIMEOUT_MS);
    if (sent == LINK_SENT) {
        due = false;
        awaiting = true;
        if (step == STEP_HEADERS_ON)
            headers_on = true;
        return 0;
    }
    if (sent == LINK_BUSY) // the chip has not given its prompt yet
        return 0;
    drop_read();
    if (!finishing)
        port_alerts();
    return 1;
}

int handle_reply(const LinkReply *reply)
{
    if (setting_step()) {
        // "OK", or whatever the chip says: the read goes on either way.
        if (finishing && step == STEP_HEADERS_ON)
            end_read();
        else
            next_step();
        return 1;
    }
    switch (reply->reply_class) {
    case REPLY_HEX_DATA:
        if (take_lines(reply->text)) {
            next_step();
            return 1;
        }
        if (!headers_restored) {
            headers_restored = true;
            resume_step = step;
            go_to(STEP_HEADERS_ON);
            return 0;
        }
        end_read(); // a chip that keeps its headers off: no unit can be told
        if (!finishing)
            sensor_error_alert(REPLY_OTHER);
        return 1;
    case REPLY_NO_DATA: // no unit answers this one
        next_step();
        return 1;
    case REPLY_UNABLE_TO_CONNECT:
        end_read();
        if (!finishing)
            unable_to_connect_alert();
        return 1;
    case REPLY_BUS_ERROR:
        end_read();
        if (!finishing)
            sensor_error_alert(reply->reply_class);
        return 1;
    default:
        if (spend_retry(&retries_left)) {
            due = true; // the same request again
            return 0;
        }
        end_read();
        if (!finishing)
            sensor_error_alert(reply->reply_class);
        return 1;
    }
}

int handle_time_out()
{
    if (setting_step()) {
        // A chip that does not take its setting: nothing more to say to it.
        if (step == STEP_HEADERS_ON && !finishing) {
            end_read();
            no_response_alert();
            port_alerts();
        } else {
            go_to(STEP_NONE);
        }
        return 1;
    }
    end_read();
    if (!finishing) {
        no_response_alert();
        port_alerts();
    }
    return 1;
}

} // namespace

FrameReaderStatus frame_reader_status()
{
    return {step != STEP_NONE, codes_read, responding, step != STEP_NONE ? request : nullptr,
            retries_left};
}

void frame_reader_open()
{
    frame_reader_let_go();
    codes_read = false;
    responding = false;
    unit_total = 0;
    frame_unit_total = 0;
}

void frame_reader_start()
{
    if (step != STEP_NONE)
        return;
    unit_total = 0;
    frame_unit_total = 0;
    pid_count = 0;
    finishing = false;
    codes_read = false;
    headers_restored = false;
    resume_step = STEP_NONE;
    go_to(STEP_HEADERS_ON);
    write_request();
}

int frame_reader_step()
{
    const int state = link_poll();
    if (step == STEP_NONE) {
        if (com_port.status != PORT_READY)
            link_watch_port();
        return 0;
    }
    if (state == LINK_PORT_LOST) {
        drop_read();
        if (!finishing)
            port_alerts();
        return 1;
    }
    if (due)
        return send_due_request();
    if (!awaiting)
        return 0;
    switch (state) {
    case LINK_REPLIED:
        awaiting = false;
        responding = true;
        return handle_reply(link_reply());
    case LINK_TIMED_OUT:
        awaiting = false;
        responding = false;
        return handle_time_out();
    case LINK_PENDING:
        return 0;
    default: // the request is gone: the port was closed or opened again
        drop_read();
        if (!finishing)
            port_alerts();
        return 1;
    }
}

void frame_reader_finish()
{
    finishing = true;
    if (step == STEP_NONE || step == STEP_HEADERS_OFF)
        return;
    if (awaiting && setting_step())
        return; // the chip's "OK" is a moment away; the read ends then
    if (awaiting) {
        link_stop();
        awaiting = false;
    }
    end_read();
}

void frame_reader_let_go()
{
    if (awaiting)
        link_abandon();
    awaiting = false;
    due = false;
    finishing = false;
    step = STEP_NONE;
}

bool frame_reader_request_due()
{
    return due && link_ready();
}

int frame_unit_count()
{
    return frame_unit_total;
}

const FrameUnit *frame_unit(int index)
{
    return index >= 0 && index < frame_unit_total ? &units[frame_units[index]] : nullptr;
}
