// A press and release that both come between two looks of the dialog loop at
// the mouse (a touchpad tap) still count as a click, in the program's dialogs
// and in Allegro's alerts.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "gui_test_support.h"
#include "app/main_menu.h"
#include "shell/idle_wake.h"
#include "shell/mouse_taps.h"

namespace {

int pointer_x = 0, pointer_y = 0;
int pointer_x_at() { return pointer_x; }
int pointer_y_at() { return pointer_y; }

// Called on every look of a dialog loop at the buttons, before the program's
// own hook answers; not on the looks of Allegro's double-click check, which
// come from its timer thread.
std::function<void(DIALOG *)> on_look;
std::thread::id dialog_thread;
int (*program_hook)(void) = nullptr;
int looking_mouse_b()
{
    if (on_look && active_dialog != nullptr && std::this_thread::get_id() == dialog_thread)
        on_look(active_dialog);
    return program_hook();
}

// A tap: pointer on the object's centre, press and release reported by the
// mouse driver at once; the button is never seen held.
void tap(const DIALOG *d)
{
    pointer_x = d->x + d->w / 2;
    pointer_y = d->y + d->h / 2;
    ASSERT_EQ(mouse_b, 0);
    mouse_callback(MOUSE_FLAG_LEFT_DOWN);
    mouse_callback(MOUSE_FLAG_LEFT_UP);
}

const DIALOG *object_with_text(const DIALOG *dialog, const char *text)
{
    for (const DIALOG *d = dialog; d->proc != nullptr; d++)
        if (d->dp != nullptr && std::strcmp(static_cast<const char *>(d->dp), text) == 0)
            return d;
    return nullptr;
}

class Taps : public ::testing::Test {
protected:
    void SetUp() override
    {
        start_gui_for_tests();
        saved_x = gui_mouse_x;
        saved_y = gui_mouse_y;
        saved_b = gui_mouse_b;
        install_idle_wait();
        dialog_thread = std::this_thread::get_id();
        program_hook = gui_mouse_b;
        gui_mouse_b = looking_mouse_b;
        gui_mouse_x = pointer_x_at;
        gui_mouse_y = pointer_y_at;
        pointer_x = pointer_y = 0;
    }
    void TearDown() override
    {
        on_look = nullptr;
        gui_mouse_b = saved_b;
        gui_mouse_x = saved_x;
        gui_mouse_y = saved_y;
        mouse_callback = nullptr;
    }

    // Taps the objects with these texts, in order, in whatever dialog is open,
    // a person's 150 ms apart; Escape ends a dialog that ignores them.
    void tap_in_turn(std::vector<std::string> texts)
    {
        using Clock = std::chrono::steady_clock;
        const Clock::time_point started = Clock::now();
        on_look = [texts, started, next = size_t(0),
                   last_tap = started - std::chrono::seconds(1)](DIALOG *dialog) mutable {
            if (Clock::now() - started > std::chrono::seconds(5)) {
                simulate_keypress((KEY_ESC << 8) | 27);
                return;
            }
            if (next >= texts.size() || Clock::now() - last_tap < std::chrono::milliseconds(150))
                return;
            const DIALOG *target = object_with_text(dialog, texts[next].c_str());
            if (target == nullptr)
                return;
            next++;
            last_tap = Clock::now();
            tap(target);
        };
    }

    int (*saved_x)(void) = nullptr;
    int (*saved_y)(void) = nullptr;
    int (*saved_b)(void) = nullptr;
};

TEST_F(Taps, ATapOnAnExitButtonClosesItsDialog)
{
    DIALOG dialog[] = {
        {d_box_proc, 0, 0, 300, 200, 0, 1, 0, 0, 0, 0, nullptr, nullptr, nullptr},
        {d_button_proc, 20, 20, 100, 40, 0, 1, 0, D_EXIT, 0, 0, (void *)"&Uno", nullptr, nullptr},
        {d_button_proc, 160, 20, 100, 40, 0, 1, 0, D_EXIT, 0, 0, (void *)"&Dos", nullptr, nullptr},
        {nullptr, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr},
    };
    tap_in_turn({"&Dos"});
    EXPECT_EQ(do_dialog(dialog, -1), 2);
}

TEST_F(Taps, TapsOnRadioRowsSelectThemAndATapRightAfterStillCounts)
{
    DIALOG dialog[] = {
        {d_box_proc, 0, 0, 300, 200, 0, 1, 0, 0, 0, 0, nullptr, nullptr, nullptr},
        {d_radio_proc, 20, 20, 100, 12, 0, 1, 0, D_SELECTED, 1, 0, (void *)"COM1", nullptr, nullptr},
        {d_radio_proc, 20, 40, 100, 12, 0, 1, 0, 0, 1, 0, (void *)"COM2", nullptr, nullptr},
        {d_button_proc, 20, 100, 100, 40, 0, 1, 0, D_EXIT, 0, 0, (void *)"&Salvar", nullptr, nullptr},
        {nullptr, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr},
    };
    // The second tap comes while Allegro still waits to see whether the
    // first was half of a double click.
    tap_in_turn({"COM2", "&Salvar"});
    EXPECT_EQ(do_dialog(dialog, -1), 3);
    EXPECT_FALSE(dialog[1].flags & D_SELECTED);
    EXPECT_TRUE(dialog[2].flags & D_SELECTED);
}

TEST_F(Taps, ATapAnswersAnAlert)
{
    // Escape would answer with the second button: tap the first.
    tap_in_turn({"&Si"});
    EXPECT_EQ(alert("¿Desea abandonar el programa?", nullptr, nullptr, "&Si", "&No", 's', 'n'), 1);
}

// A button that opens an alert and keeps its dialog open.
int alert_button_proc(int msg, DIALOG *d, int c)
{
    int result = d_button_proc(msg, d, c);
    if (result != D_CLOSE)
        return result;
    alert("Una alerta", nullptr, nullptr, "OK", nullptr, 0, 0);
    return D_REDRAWME;
}

TEST_F(Taps, TapsWorkThroughAPopUpAndTheAlertItOpens)
{
    // A button opens an alert, "OK" closes the alert, "&Cerrar" the pop-up.
    DIALOG popup[] = {
        {d_shadow_box_proc, 0, 0, 248, 248, 0, 55, 0, 0, 0, 0, nullptr, nullptr, nullptr},
        {alert_button_proc, 16, 40, 216, 40, 0, 99, 0, D_EXIT, 0, 0, (void *)"&Alerta", nullptr, nullptr},
        {d_button_proc, 80, 192, 88, 40, 0, 1, 0, D_EXIT, 0, 0, (void *)"&Cerrar", nullptr, nullptr},
        {nullptr, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr},
    };
    centre_dialog(popup);
    tap_in_turn({"&Alerta", "OK", "&Cerrar"});
    EXPECT_EQ(popup_dialog(popup, -1), 2);
}

TEST_F(Taps, ATapOnATestResultsItemClosesThePopUpWithIt)
{
    centre_dialog(test_results_menu);
    tap_in_turn({"Monitoreo &No Continuo"});
    EXPECT_EQ(popup_dialog(test_results_menu, -1), 5);
}

} // namespace
