// Reading and clearing trouble codes: the reader's state machine, its alerts
// and retries, the "0101" status decoding, the simulation and the controls.
//
// One request is outstanding at a time. Every idle message of the screen's
// dialog reads once from the port; the complete reply is classified and acted
// on by the operation that sent it. A "NODATA" is followed by "0100" to tell
// a vehicle that stopped answering from a request it does not know.
#include "trouble_codes/code_reader.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "link/exchange.h"
#include "link/serial_port.h"
#include "settings/options_dialog.h"
#include "trouble_codes/code_list.h"
#include "trouble_codes/trouble_code_screen.h"

int code_count = 0;
int announced_code_count = 0;
int mil_on = 0;
int simulation_mode = 0;
int reply_pending = 0;
int verifying_link = 0;
int code_operation = CODE_OP_READ_STATUS;
char code_reply[CODE_REPLY_SIZE];
int error_retries_left = 3;

const char simulated_code_reply[] =
    "43012507360455\n43114301960234\n43044302990357\n43C001C101C106";

namespace {

// Set when the reply did not fit into code_reply; such a reply is REPLY_OTHER.
int code_reply_overflow = 0;

const char *const operation_commands[] = {"0101", "03", "04"};

void send_code_request(const char *command)
{
    interface_send(command);
    reply_pending = -1;
    code_reply[0] = '\0';
    code_reply_overflow = 0;
    start_reply_timer(CODE_REPLY_TIMEOUT_MS);
}

void send_operation(int operation)
{
    code_operation = operation;
    send_code_request(operation_commands[operation]);
}

// Starts an operation, or lets the time-out path report a port that is not
// ready.
void start_operation(int operation)
{
    if (com_port.status != PORT_READY)
        reply_timed_out = -1;
    else
        send_operation(operation);
}

void refresh_codes()
{
    broadcast_dialog_message(MSG_REFRESH_CODES, 0);
}

void handle_operation_reply()
{
    int reply_class = classify_collected_reply(operation_commands[code_operation], code_reply,
                                               code_reply_overflow);
    if (reply_class == REPLY_NO_DATA) {
        verifying_link = -1;
        if (code_operation == CODE_OP_READ_CODES)
            code_count = 0;
        return;
    }
    if (reply_class != REPLY_HEX_DATA) {
        report_reply_error(reply_class, code_operation == CODE_OP_CLEAR_CODES
                                            ? CODE_OP_CLEAR_CODES : CODE_OP_READ_STATUS);
        return;
    }
    switch (code_operation) {
    case CODE_OP_READ_STATUS:
        announced_code_count = parse_code_status(code_reply);
        if (announced_code_count > 0) {
            send_operation(CODE_OP_READ_CODES);
            return;
        }
        code_count = 0;
        break;
    case CODE_OP_READ_CODES:
        code_count = announced_code_count;
        parse_trouble_codes(code_reply);
        break;
    default:
        code_count = 0;
        break;
    }
    refresh_codes();
}

void handle_link_check_reply()
{
    int reply_class = classify_collected_reply("0100", code_reply, code_reply_overflow);
    bool clearing = code_operation == CODE_OP_CLEAR_CODES;
    if (reply_class == REPLY_HEX_DATA)
        alert("Ha sucedido una desconexión temporal.",
              clearing ? "Trate limpiar los codigos nuevamente." : "Trate lectura de codigos nuevamente.",
              nullptr, "OK", nullptr, 0, 0);
    else if (clearing)
        alert("Problema de comunicación: el vehiculo no confirmo la operación",
              "borrado de codigos de falla.  Favor de checar la conexión del vehiculo,",
              "Asegurese que el motor esta encendido, y trata de limpiar los codigos nuevamente.",
              "OK", nullptr, 0, 0);
    else
        alert("Ha sucedido una desconexión.", "Favor de checar la conexión del vehiculo,",
              "y asegurese que el motor esta encendido", "OK", nullptr, 0, 0);
    verifying_link = 0;
    refresh_codes();
}

void poll_reply()
{
    int result = collect_reply(code_reply, sizeof code_reply, &code_reply_overflow);
    if (simulation_mode) {
        // The simulation took over: let the request end without a word.
        if (result == RECEIVED_PROMPT)
            reply_timed_out = -1;
        return;
    }
    if (result == RECEIVED_DATA) {
        start_reply_timer(CODE_REPLY_TIMEOUT_MS);
    } else if (result == RECEIVED_PROMPT) {
        reply_pending = 0;
        stop_reply_timer();
        if (verifying_link)
            handle_link_check_reply();
        else
            handle_operation_reply();
    }
}

void handle_time_out()
{
    reply_pending = 0;
    refresh_codes();
    if (simulation_mode) {
        // An abandoned link check is not taken up again behind the
        // simulation's back.
        verifying_link = 0;
        stop_reply_timer();
        return;
    }
    if (alert("Dispositivo no responde.", "Favor de checar la conexión",
              "y que los parámetros del puerto son correctos", "OK", "&Configurar puerto",
              27, 'c') == 2)
        show_options_dialog();
    while (com_port.status == PORT_NOT_OPEN) {
        if (alert("El puerto no esta listo.", "Favor de checar el puerto especificado",
                  "y que no sea utilizado por otra aplicación", "&Configurar puerto", "&Ignorar",
                  'c', 'i') == 1)
            show_options_dialog();
        else
            com_port.status = PORT_IGNORED;
    }
    stop_reply_timer();
}

}  // namespace

int code_reader_proc(int msg, DIALOG *d, int c)
{
    (void)d;
    (void)c;
    switch (msg) {
    case MSG_START:
        reply_pending = 0;
        verifying_link = 0;
        if (!simulation_mode)
            broadcast_dialog_message(MSG_READ_CODES, 0);
        break;
    case MSG_END:
        stop_reply_timer();
        break;
    case MSG_READ_CODES:
        start_operation(CODE_OP_READ_STATUS);
        break;
    case MSG_CLEAR_CODES:
        start_operation(CODE_OP_CLEAR_CODES);
        break;
    case MSG_IDLE:
        if (com_port.status == PORT_READY) {
            if (verifying_link && !reply_pending)
                send_code_request("0100");
            else if (reply_pending)
                poll_reply();
        }
        if (reply_timed_out)
            handle_time_out();
        break;
    }
    return D_O_K;
}

void report_reply_error(int reply_class, int operation)
{
    if (reply_class == REPLY_BUS_ERROR) {
        alert("Bus Error: OBDII conexión del bus en corto en Vbatt o tierra.", nullptr, nullptr,
              "OK", nullptr, 0, 0);
        error_retries_left = 3;
        refresh_codes();
        return;
    }
    if (error_retries_left > 0) {
        --error_retries_left;
        broadcast_dialog_message(operation == CODE_OP_CLEAR_CODES ? MSG_CLEAR_CODES : MSG_READ_CODES, 0);
        return;
    }
    switch (reply_class) {
    case REPLY_BUS_BUSY:
        alert("Bus Ocupado: Tratando de leer codigos nuevamente", nullptr, nullptr, "OK", nullptr, 0, 0);
        break;
    case REPLY_DATA_ERROR:
    case REPLY_DATA_ERROR_2:
        alert("Error de dato: Perdida de datos.", "Podría ser una mala conexión al vehiculo,",
              "checar el cable y tratar nuevamente.", "OK", nullptr, 0, 0);
        break;
    case REPLY_UNKNOWN_COMMAND:
    case REPLY_OTHER:
        alert("Error en Conexión Serial: checar conexión", "entre computadora en interfaz OBD.",
              nullptr, "OK", nullptr, 0, 0);
        break;
    default:
        break;
    }
    error_retries_left = 3;
    refresh_codes();
}

int parse_code_status(const char *reply)
{
    int count = 0;
    const char *line = reply;
    for (;;) {
        const char *tab = strchr(line, '\t');
        size_t length = tab ? static_cast<size_t>(tab - line) : strlen(line);
        // Byte A follows "4101"; a line too short to hold it counts nothing.
        if (length >= 6) {
            char digits[3] = {line[4], line[5], '\0'};
            long a = strtol(digits, nullptr, 16);
            if (a & 0x80)
                mil_on = -1;
            count += static_cast<int>(a & 0x7F);
        }
        if (!tab)
            break;
        line = tab + 1;
    }
    return count;
}

void set_simulated_codes(int on)
{
    if (on) {
        char reply[128];
        snprintf(reply, sizeof reply, "%s", simulated_code_reply);
        classify_reply(nullptr, reply);
        code_count = parse_trouble_codes(reply);
        mil_on = -1;
    } else {
        code_count = 0;
    }
    refresh_codes();
}

int simulation_check_proc(int msg, DIALOG *d, int c)
{
    int result = d_check_proc(msg, d, c);
    if ((d->flags & D_SELECTED) && d->d2 == 0) {
        d->d2 = 1;
        simulation_mode = -1;
        set_simulated_codes(1);
    } else if (!(d->flags & D_SELECTED) && d->d2 == 1) {
        d->d2 = 0;
        simulation_mode = 0;
        set_simulated_codes(0);
    }
    return result;
}

namespace {

// What "&Leer" and "&Borrar" share: they switch themselves off while an
// operation runs and back on when it ends; a press keeps the screen open.
int code_button(int msg, DIALOG *d, int c, void (*action)())
{
    if (msg == MSG_READ_CODES || msg == MSG_CLEAR_CODES) {
        if (!(d->flags & D_DISABLED)) {
            d->flags |= D_DISABLED;
            return D_REDRAWME;
        }
        return d_button_proc(msg, d, c);
    }
    if (msg == MSG_REFRESH_CODES) {
        if (d->flags & D_DISABLED) {
            d->flags &= ~D_DISABLED;
            return D_REDRAWME;
        }
        return d_button_proc(msg, d, c);
    }
    int result = d_button_proc(msg, d, c);
    if (result != D_CLOSE)
        return result;
    action();
    return D_REDRAWME;
}

void read_codes()
{
    if (simulation_mode)
        set_simulated_codes(1);
    else
        broadcast_dialog_message(MSG_READ_CODES, 0);
}

// Only "&Si, Estoy seguro" clears; the question opens on "&No, Cancelar".
void clear_codes()
{
    if (popup_dialog(clear_codes_dialog, CLEAR_CANCEL) != CLEAR_CONFIRM)
        return;
    if (simulation_mode)
        set_simulated_codes(0);
    else
        broadcast_dialog_message(MSG_CLEAR_CODES, 0);
}

}  // namespace

int read_codes_button_proc(int msg, DIALOG *d, int c)
{
    return code_button(msg, d, c, read_codes);
}

int clear_codes_button_proc(int msg, DIALOG *d, int c)
{
    return code_button(msg, d, c, clear_codes);
}
