// The trouble-code screen's controls and the object that runs the reader on
// the dialog's messages.
#include "trouble_codes/code_controls.h"

#include <cstdio>

#include "link/exchange.h"
#include "trouble_codes/code_list.h"
#include "trouble_codes/code_reader.h"
#include "trouble_codes/trouble_code_screen.h"

const char simulated_code_reply[] =
    "43012507360455\n43114301960234\n43044302990357\n43C001C101C106";

// Returns D_O_K for every message, so it never closes the dialog or asks for a redraw.
// MSG_READ_CODES and MSG_CLEAR_CODES reach this object and the buttons alike: the object starts
// the operation and the buttons switch themselves off.
int code_reader_proc(int msg, DIALOG *d, int c)
{
    (void)d;
    (void)c;
    switch (msg) {
    case MSG_START:
        code_reader_open();
        // In simulation the codes come from set_simulated_codes, so the car is not read on
        // opening.
        if (!simulation_mode)
            broadcast_dialog_message(MSG_READ_CODES, 0);
        break;
    case MSG_END:
        code_reader_let_go();
        break;
    case MSG_READ_CODES:
        code_reader_start(CODE_OP_READ_STATUS);
        break;
    case MSG_CLEAR_CODES:
        code_reader_start(CODE_OP_CLEAR_CODES);
        break;
    case MSG_IDLE:
        code_reader_step();
        break;
    }
    return D_O_K;
}

void set_simulated_codes(int on)
{
    if (on) {
        char reply[128];
        // classify_reply gets a writable copy; the 59-character reply fits in the 128-byte buffer.
        snprintf(reply, sizeof reply, "%s", simulated_code_reply);
        classify_reply(nullptr, reply);
        code_count = parse_trouble_codes(reply);
        // -1 is what parse_code_status stores when bit 0x80 of byte A is set.
        mil_on = -1;
    } else {
        code_count = 0;
    }
    // code_button turns the disabled buttons back on when this message arrives.
    broadcast_dialog_message(MSG_REFRESH_CODES, 0);
}

int simulation_check_proc(int msg, DIALOG *d, int c)
{
    int result = d_check_proc(msg, d, c);
    // d2 holds the state last acted on, so each change of the check acts only once, e.g. a click
    // that selects it while d2 is 0 turns simulation on.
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
    // The first such message disables the button and asks for a redraw; later ones go to
    // d_button_proc unchanged.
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
    // A press that d_button_proc reports as D_CLOSE runs the action and returns D_REDRAWME
    // instead, so the screen stays open.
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
    // In simulation, clearing only sets the count to 0.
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
