// The test-result screens run in-process from a test: what a row of the
// table and the status line read, and one driver of the screen's loop.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "gui_test_support.h"
#include "test_results/result_lines.h"
#include "test_results/result_reader.h"
#include "test_results/test_results_screen.h"

namespace results_screen_run {

// What a row of the table reads, without its empty last columns.
inline std::vector<std::string> row(int index)
{
    std::vector<std::string> columns;
    for (const char *column : result_lines[index].column)
        columns.emplace_back(column);
    while (!columns.empty() && columns.back().empty())
        columns.pop_back();
    return columns;
}

// The index of the first line from `from` on whose first column is `text`, or -1.
inline int line_of(const std::string &text, int from = 0)
{
    for (int i = from; i < result_line_count; ++i)
        if (text == result_lines[i].column[0])
            return i;
    return -1;
}

inline std::string status_text(DIALOG *dialog)
{
    const char *text = static_cast<const char *>(dialog[RESULTS_STATUS].dp);
    return text ? text : "";
}

// Runs a screen (`show`) until its read has ended, answering every alert
// with the key `answer` and keeping its texts in `alerts`; then `inspect`
// runs inside the screen, once what it shows has been drawn, and Escape
// closes it. False when the read did not end within a minute.
inline bool run_results_screen(void (*show)(), std::vector<std::vector<std::string>> &alerts,
                               const std::function<void(DIALOG *)> &inspect, int answer = KEY_ENTER)
{
    bool done = false;
    int passes_after = 0;
    bool answered = false; // the driver may be called again while an answered alert goes
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    DialogDriver driver([&](DIALOG *running) {
        rest(1);
        if (keypressed())
            return;
        if (running != results_dialog && running != continuous_dialog) {
            std::vector<std::string> texts = dialog_texts(running);
            if (answered && !alerts.empty() && texts == alerts.back())
                return;
            alerts.push_back(texts);
            answered = true;
            press_key(answer, answer == KEY_ENTER ? 13 : scancode_to_ascii(answer));
            return;
        }
        answered = false;
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "the read did not end";
            press_key(KEY_ESC, 27);
            return;
        }
        const bool read_over = !result_reader_status().reading &&
                               !(running[RESULTS_READ].flags & D_DISABLED) &&
                               (test_results()->read_done || !alerts.empty());
        if (done || !read_over)
            return;
        // A few passes more, so that the last change has been drawn.
        if (++passes_after < 5)
            return;
        done = true;
        if (inspect)
            inspect(running);
        press_key(KEY_ESC, 27);
    });
    show();
    return done;
}

} // namespace results_screen_run
