// The about screen run in-process: its texts on every opening, the credits
// pop-up, the computer report for this machine, and the ways back.
#include <gtest/gtest.h>

#include <sys/utsname.h>

#include <cstdio>
#include <string>
#include <vector>

#include "gui_test_support.h"
#include "info_screens/about_screen.h"
#include "info_screens/system_info.h"
#include "support/cpuinfo.h"

namespace {

// Width and height the credits pop-up is expected to have; the credits test works out the centred
// top-left corner from them, so they must follow any change to that dialog's size.
constexpr int CREDITS_W = 608, CREDITS_H = 266;
// After a key that should close the running dialog, how many more passes of
// its loop mean that it did not close.
constexpr int PASSES_BEFORE_GIVING_UP = 200;

// What one opening of the about screen yielded, filled in by the dialog callback while
// show_about_screen runs.
struct Opening {
    std::vector<std::string> texts; // the texts of the screen, in table order
    // Stays true unless the key failed to close the screen within PASSES_BEFORE_GIVING_UP further
    // passes.
    bool closed_by_key = true;
};

// Opens the about screen, notes its texts and leaves it with `key`.
Opening open_and_leave(int scancode, int ascii)
{
    Opening opening;
    // Below zero until the key has been pressed; from then on it counts the about screen's passes
    // after the key.
    int passes_after_key = -1;
    {
        // The callback sees whichever dialog is running, so passes of any other dialog are
        // ignored. The inner block ends the driver's life before the result is returned.
        DialogDriver driver([&](DIALOG *running) {
            if (running != about_dialog)
                return;
            if (passes_after_key < 0) {
                // From the version caption on: the logo's dp is its strip.
                opening.texts = dialog_texts(about_dialog + 2);
                press_key(scancode, ascii);
                passes_after_key = 0;
            } else if (++passes_after_key == PASSES_BEFORE_GIVING_UP) {
                opening.closed_by_key = false;
                press_key(KEY_ESC, 27);
            }
        });
        show_about_screen();
    }
    return opening;
}

class AboutDialog : public ::testing::Test {
protected:
    void SetUp() override { start_gui_for_tests(); }
};

TEST_F(AboutDialog, ShowsItsTextsAndTheSameOnesTheSecondTime)
{
    const Opening first = open_and_leave(KEY_ESC, 27);
    const Opening second = open_and_leave(KEY_ESC, 27);

    // In table order: the version caption, three question and answer pairs, then three buttons
    // whose '&' marks the shortcut letter. The other tests press 'c', 'r' and 'm' for these
    // buttons.
    const std::vector<std::string> expected = {
        "Version 1.08 for DOS, © 2026 Quorvane",
        "¿Que es esto?",
        "El software Quorvane OBDII es un programa para trabajar con Veltrix, nuestra accesible "
        "alternativa como herramienta profesional OBDII. La última versión la encontrará en "
        "https://www.quorvane.com/support",
        "¿Que puede hacer?",
        "La version 1.08 permite leer y borrar códigos de falla, desplegar en tiempo real datos de "
        "los sensores. Características avanzadas, tales como graficación y modos adicionales de "
        "prueba serán añadidos en las próximas versiones.",
        "¿Donde lo puedo obtener?",
        "Usted puede construir su interface o comprarnosla. Aceptamos cheques, ordenes de pago, y "
        "la mayoria de tarjetas de crédito con PayPal.",
        "&Computadora",
        "C&reditos",
        "&Menu Principal",
    };
    EXPECT_EQ(first.texts, expected);
    EXPECT_EQ(second.texts, expected) << "the texts are rebuilt, not appended to";
}

TEST_F(AboutDialog, MainMenuButtonAndEscapeLeaveIt)
{
    // Each key as a scancode and ASCII pair; the name only labels a failure.
    const struct {
        int scancode, ascii;
        const char *name;
    } ways[] = {{KEY_M, 'm', "m"}, {KEY_ESC, 27, "Escape"}};
    for (const auto &way : ways)
        EXPECT_TRUE(open_and_leave(way.scancode, way.ascii).closed_by_key) << way.name;
}

TEST_F(AboutDialog, CreditsPopUpIsCentredEveryTimeAndReturnsToTheScreen)
{
    // Somewhere else to begin with: the screen itself must centre it.
    position_dialog(credits_dialog, 0, 0);

    std::vector<std::pair<int, int>> shown_at;
    std::vector<std::string> credits;
    // Counts the pop-up's passes, so its corner and texts are read and 'c' is pressed only on its
    // first pass. It is reset whenever the about screen runs, so the second opening is read
    // afresh.
    int credits_passes = 0;
    bool back_after_credits = false;
    {
        DialogDriver driver([&](DIALOG *running) {
            if (running == credits_dialog) {
                if (++credits_passes > 1)
                    return;
                // The first entry's corner stands for the pop-up's position.
                shown_at.emplace_back(credits_dialog[0].x, credits_dialog[0].y);
                credits = dialog_texts(credits_dialog);
                press_key(KEY_C, 'c');
                return;
            }
            if (running != about_dialog)
                return;
            credits_passes = 0;
            // 'r' opens the credits until they have been seen twice; Escape then leaves the
            // screen.
            if (shown_at.size() < 2) {
                press_key(KEY_R, 'r');
            } else {
                back_after_credits = true;
                press_key(KEY_ESC, 27);
            }
        });
        show_about_screen();
    }

    // For example, on a 640×480 screen: ((640 - 608) / 2, (480 - 266) / 2) = (16, 107).
    const std::pair<int, int> centred = {(SCREEN_W - CREDITS_W) / 2, (SCREEN_H - CREDITS_H) / 2};
    EXPECT_EQ(shown_at, (std::vector<std::pair<int, int>>{centred, centred}));
    EXPECT_TRUE(back_after_credits) << "the about screen stays open under the pop-up";

    // The title, seven acknowledgements each beginning with "- ", the button.
    ASSERT_EQ(credits.size(), 9u);
    EXPECT_EQ(credits.front(), "Agradecemos ampliamente a las siguientes personas y organizaciones:");
    EXPECT_EQ(credits.back(), "&Close");
    // rfind with position 0 matches only at the start, so this is a prefix test.
    for (size_t i = 1; i < 8; i++)
        EXPECT_EQ(credits[i].rfind("- ", 0), 0u) << credits[i];
}

TEST_F(AboutDialog, ComputerButtonReportsThisMachine)
{
    // Empty until the report has appeared. It decides both which key to press on the about screen
    // and whether the report is read.
    std::vector<std::string> alert_lines;
    bool back_after_alert = false;
    {
        DialogDriver driver([&](DIALOG *running) {
            // Any dialog other than the about screen is taken as the report. Its texts are read
            // once, and Enter dismisses it.
            if (running != about_dialog) {
                if (alert_lines.empty()) {
                    alert_lines = dialog_texts(running);
                    press_key(KEY_ENTER, '\r');
                }
                return;
            }
            if (alert_lines.empty()) {
                press_key(KEY_C, 'c');
            } else {
                back_after_alert = true;
                press_key(KEY_ESC, 27);
            }
        });
        show_about_screen();
    }
    EXPECT_TRUE(back_after_alert) << "the about screen stays open after the report";
    // The processor line, the system line and the button.
    ASSERT_EQ(alert_lines.size(), 3u);
    EXPECT_EQ(alert_lines[2], "OK");

    // The processor line as /proc/cpuinfo describes this machine.
    const std::string &line1 = alert_lines[0];
    const std::string vendor = cpuinfo("vendor_id");
    // Where cpuinfo gives no vendor_id, the processor line goes unchecked.
    if (!vendor.empty()) {
        // The expected ending; for example, family 6 and model 158 give " (6:158),".
        const std::string numbers = " (" + cpuinfo("cpu family") + ":" + cpuinfo("model") + "),";
        const std::string vendor_name = std::string(" ") + cpu_vendor_name(vendor.c_str());
        EXPECT_EQ(line1.rfind("Tienes una computadora" + vendor_name, 0), 0u) << line1;
        EXPECT_EQ(line1.substr(line1.size() - numbers.size()), numbers) << line1;
    }

    // The system line as the kernel gives its release.
    utsname uts;
    ASSERT_EQ(uname(&uts), 0);
    int version = -1, revision = -1;
    // A release such as "6.18.0-generic" yields 6 and 18; only these two numbers appear in the
    // line.
    ASSERT_EQ(std::sscanf(uts.release, "%d.%d", &version, &revision), 2) << uts.release;
    EXPECT_EQ(alert_lines[1],
              "corriendo Linux version " + std::to_string(version) + "." + std::to_string(revision));
}

} // namespace
