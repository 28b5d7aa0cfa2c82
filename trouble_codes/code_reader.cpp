// Reading and clearing trouble codes: the reader's state machine, its alerts
// and retries, and the "0101" status decoding.
//
// One request is outstanding at a time, through the link to the car. Every
// idle step moves the exchange on; the complete reply is classified and acted
// on by the operation that sent it. A "NODATA" is followed by "0100" to tell
// a vehicle that stopped answering from a request it does not know.
#include "trouble_codes/code_reader.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "link/car_link.h"
#include "link/serial_port.h"
#include "settings/options_dialog.h"
#include "trouble_codes/code_list.h"

int code_count = 0;
int announced_code_count = 0;
int mil_on = 0;
int simulation_mode = 0;

namespace {

bool reply_pending = false;      // a request is out (or waits to go out)
bool verifying_link = false;
int code_operation = CODE_OP_READ_STATUS;
int error_retries_left = LINK_RETRIES;
const char *due_command = nullptr; // to be sent once the chip has its prompt
bool report_port = false;          // the port was not ready for an operation
bool reporting = false;            // the end of an operation is being reported

const char *const operation_commands[] = {"0101", "03", "04"};

void refresh_codes()
{
    broadcast_dialog_message(MSG_REFRESH_CODES, 0);
}

void send_code_request(const char *command)
{
    due_command = command;
    reply_pending = true;
}

void send_operation(int operation)
{
    code_operation = operation;
    send_code_request(operation_commands[operation]);
}

void port_alerts()
{
    static const char *const lines[3] = {"El puerto no esta listo.",
                                         "Favor de checar el puerto especificado",
                                         "y que no sea utilizado por otra aplicación"};
    port_not_ready_alerts(lines, "&Configurar puerto", show_options_dialog);
}

void handle_operation_reply(const LinkReply *reply)
{
    if (reply->reply_class == REPLY_NO_DATA) {
        verifying_link = true;
        if (code_operation == CODE_OP_READ_CODES)
            code_count = 0;
        return;
    }
    if (reply->reply_class == REPLY_UNABLE_TO_CONNECT) {
        unable_to_connect_alert();
        refresh_codes();
        return;
    }
    if (reply->reply_class != REPLY_HEX_DATA) {
        report_reply_error(reply->reply_class, code_operation == CODE_OP_CLEAR_CODES
                                                   ? CODE_OP_CLEAR_CODES : CODE_OP_READ_STATUS);
        return;
    }
    switch (code_operation) {
    case CODE_OP_READ_STATUS:
        announced_code_count = parse_code_status(reply->text);
        if (announced_code_count > 0) {
            send_operation(CODE_OP_READ_CODES);
            return;
        }
        code_count = 0;
        break;
    case CODE_OP_READ_CODES:
        code_count = announced_code_count;
        parse_trouble_codes(reply->text);
        break;
    default:
        code_count = 0;
        break;
    }
    refresh_codes();
}

void handle_link_check_reply(const LinkReply *reply)
{
    bool clearing = code_operation == CODE_OP_CLEAR_CODES;
    if (reply->reply_class == REPLY_HEX_DATA)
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
    verifying_link = false;
    refresh_codes();
}

void alert_time_out();

// The operation ends without its reply: it counts as under way until the
// alerts are answered.
void handle_time_out()
{
    reporting = true;
    alert_time_out();
    reporting = false;
}

void alert_time_out()
{
    reply_pending = false;
    due_command = nullptr;
    refresh_codes();
    if (simulation_mode) {
        // An abandoned link check is not taken up again behind the
        // simulation's back.
        verifying_link = false;
        return;
    }
    if (alert("Dispositivo no responde.", "Favor de checar la conexión",
              "y que los parámetros del puerto son correctos", "OK", "&Configurar puerto",
              27, 'c') == 2)
        show_options_dialog();
    port_alerts();
}

void handle_port_lost()
{
    reply_pending = false;
    due_command = nullptr;
    refresh_codes();
    if (!simulation_mode)
        port_alerts();
}

// Sends the request that is due, once the chip has given its prompt.
void send_due_request()
{
    int sent = link_request(due_command, 0, CODE_REPLY_TIMEOUT_MS);
    if (sent == LINK_SENT)
        due_command = nullptr;
    else if (sent == LINK_NO_PORT)
        handle_time_out();
}

}  // namespace

CodeReaderStatus code_reader_status()
{
    return {reply_pending || report_port || reporting, verifying_link, code_operation,
            error_retries_left};
}

void code_reader_open()
{
    code_reader_let_go();
    verifying_link = false;
    report_port = false;
    error_retries_left = LINK_RETRIES;
}

void code_reader_start(int operation)
{
    if (com_port.status != PORT_READY) {
        report_port = true;
        return;
    }
    send_operation(operation);
}

void code_reader_let_go()
{
    if (reply_pending && due_command == nullptr)
        link_abandon();
    reply_pending = false;
    due_command = nullptr;
}

void code_reader_step()
{
    const int state = link_poll();
    if (state == LINK_PORT_LOST && reply_pending) {
        handle_port_lost();
        return;
    }
    if (report_port) {
        // Reported as a device that does not answer, then as the port.
        report_port = false;
        handle_time_out();
        return;
    }
    if (com_port.status != PORT_READY) {
        link_watch_port();
        return;
    }
    if (verifying_link && !reply_pending)
        send_code_request("0100");
    if (!reply_pending)
        return;
    if (due_command != nullptr) {
        send_due_request();
        return;
    }
    switch (state) {
    case LINK_REPLIED:
        reply_pending = false;
        if (simulation_mode) {
            // The simulation took over: let the request end without a word.
            handle_time_out();
        } else if (verifying_link) {
            handle_link_check_reply(link_reply());
        } else {
            handle_operation_reply(link_reply());
        }
        break;
    case LINK_TIMED_OUT:
        handle_time_out();
        break;
    case LINK_PENDING:
        break;
    default: // the request is gone (the port was opened again)
        handle_time_out();
        break;
    }
}

void report_reply_error(int reply_class, int operation)
{
    if (reply_class == REPLY_BUS_ERROR) {
        alert("Bus Error: OBDII conexión del bus en corto en Vbatt o tierra.", nullptr, nullptr,
              "OK", nullptr, 0, 0);
        error_retries_left = LINK_RETRIES;
        refresh_codes();
        return;
    }
    if (spend_retry(&error_retries_left)) {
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
