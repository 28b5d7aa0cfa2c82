// A screen that talks to the car, run in-process from a test: the test's step
// is taken on every pass of the screen's own loop, alerts are answered as the
// test says, and the chip-reset pop-up runs on its own.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "gui_test_support.h"
#include "shell/chip_reset.h"

// What the screen's loop is told to do, and what it saw.
struct ScreenRun {
    // Called on every pass of the screen's own loop; true closes the screen.
    std::function<bool()> step = [] { return false; };
    // Key (ASCII) that answers an alert, given its texts.
    std::function<int(const std::vector<std::string> &)> answer = [](const std::vector<std::string> &) {
        return 27; // Escape: the last button
    };
    int timeout_ms = 30000;

    std::vector<std::vector<std::string>> alerts; // texts of each alert shown
    bool timed_out = false;
};

// Whether the chip-reset pop-up was the dialog running at the last pass.
inline bool reset_popup_showing = false;

// Shows `screen` with `show` and drives it with `run` until the step asks to
// close it ("&Menú inicial", key M) or the run's time is up.
inline void run_screen(DIALOG *screen, void (*show)(), ScreenRun &run)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(run.timeout_ms);
    bool alert_answered = false;
    bool closing = false;
    DialogDriver driver([&](DIALOG *dialog) {
        if (dialog == screen) {
            alert_answered = false;
            reset_popup_showing = false;
            if (closing)
                return;
            if (std::chrono::steady_clock::now() > deadline) {
                run.timed_out = true;
                closing = true;
            } else {
                closing = run.step();
            }
            if (closing)
                press_key(KEY_M, 'm');
            return;
        }
        reset_popup_showing = dialog == reset_chip_dialog;
        if (dialog == reset_chip_dialog || alert_answered)
            return; // the chip reset runs on its own
        alert_answered = true;
        run.alerts.push_back(dialog_texts(dialog));
        int key = run.answer(run.alerts.back());
        press_key(key == 27 ? KEY_ESC : 0, key);
    });
    show();
}
