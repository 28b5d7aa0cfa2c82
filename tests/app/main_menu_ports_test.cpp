// The main menu run in-process: its texts, the port alerts with
// "&Configurar Puerto", the sensor button's new try of the port, and the
// chip-reset pop-up with an interface that never answers.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "freeze_frame/freeze_frame_screen.h"
#include "gui_test_support.h"
#include "app/main_menu.h"
#include "link/serial_port.h"
#include "settings/options.h"
#include "settings/options_dialog.h"
#include "shell/chip_reset.h"
#include "shell/shell.h"
#include "shell/widgets.h"
#include "support/pty_pair.h"
#include "support/temp_folder.h"

namespace {

// Indices into main_menu of the buttons these tests call directly. TablesAndTextsOfTheMenu checks
// that the button objects sit at 5 through 11, so 6, 7, 9 and 11 are the sensor, freeze-frame,
// options and exit buttons.
enum { MENU_SENSOR_DATA = 6, MENU_FREEZE_FRAME = 7, MENU_OPTIONS = 9, MENU_EXIT = 11 };

// Builds the five texts that dialog_texts gives for a port alert: three message lines, then the
// two button captions. Only the third line differs between the two alerts, so comparing the whole
// list also shows which path raised the alert.
const std::vector<std::string> port_alert_lines(const char *third_line)
{
    return {"Puerto COM no puede ser abierto.",
            "Favor de checar que la configuraci\xF3n del puerto sea correcta", third_line,
            "&Configurar Puerto", "&Ignorar"};
}
const char *const idle_third_line = "y no este siendo utilizado por otra aplicaci\xF3n";
const char *const sensor_third_line = "y que no este siendo usado por otra aplicaci\xF3n";

// Answers every dialog that opens once: a key for each alert in turn
// (Escape when the list is used up), "&Salvar" in the options dialog,
// Escape in any other screen. Records what it saw.
struct Answers {
    // One letter per alert, in the order the alerts appear; 27 means Escape.
    std::vector<int> alert_keys;
    // The texts of each alert answered, in the order they opened.
    std::vector<std::vector<std::string>> alerts;
    int options_dialogs = 0;
    int other_screens = 0;
    // The dialog answered last. The driver calls this object again and again while one dialog
    // runs, so this keeps it to one key per opening.
    const DIALOG *answered = nullptr;

    void operator()(DIALOG *running)
    {
        // Also waits while a key is still queued, so a second key is never pushed before the
        // running dialog has taken the first.
        if (running == answered || keypressed())
            return;
        answered = running;
        if (running == options_dialog) {
            options_dialogs++;
            press_key(KEY_S, 's');
        } else if (running == main_menu) {
            // The main menu itself gets Escape so that show_main_menu returns.
            press_key(KEY_ESC, 27);
        } else if (running[0].proc == d_clear_proc) {
            other_screens++;
            press_key(KEY_ESC, 27);
        } else {
            // Any other dialog is taken as an alert.
            alerts.push_back(dialog_texts(running));
            // n is this alert's position in the order of alerts, so it picks its key from
            // alert_keys.
            const size_t n = alerts.size() - 1;
            const int key = n < alert_keys.size() ? alert_keys[n] : 27;
            // A lower-case letter maps to its scancode by offset from KEY_A, for example 'c' to
            // KEY_A + 2, which is KEY_C. The character code goes along as the ASCII value.
            press_key(key == 27 ? KEY_ESC : KEY_A + (key - 'a'), key);
        }
    }
    // Lets the next opening of the same dialog be answered too.
    void forget() { answered = nullptr; }
};

class MainMenuTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        start_gui_for_tests();
        // If the GUI could not start, nothing below may run.
        if (HasFatalFailure())
            return;
        // init_serial_module runs once per test process, while SetUp runs before every test.
        static bool serial_started = false;
        if (!serial_started) {
            init_serial_module();
            serial_started = true;
        }
        std::snprintf(options_file_name, sizeof options_file_name, "%s", "quorvane.cfg");
        // Replaces the graphics-mode switch with a stub that reports success (0), so saving
        // options never changes the display. TearDown puts set_gfx_mode back.
        options_set_gfx_mode = [](int, int, int, int, int) { return 0; };
        // Every test starts with the port closed and no keys queued, so no key left over from an
        // earlier test can answer a dialog.
        close_serial_port();
        clear_keybuf();
        alarm(60); // a dialog nobody closes ends the test process
    }
    void TearDown() override
    {
        // Cancels the alarm before the next test, which sets its own.
        alarm(0);
        close_serial_port();
        options_set_gfx_mode = set_gfx_mode;
        // Empties the in-memory configuration so no setting carries over to the next test.
        set_config_data("", 0);
    }
    void use_device(const std::string &device)
    {
        // Starts from an empty configuration that holds only the version entry, then points serial
        // device 0 at `device` and selects port number 0.
        set_config_data("", 0);
        set_config_string(nullptr, "version", PROGRAM_VERSION);
        set_serial_device(0, device.c_str());
        com_port.number = 0;
        // Sets display_mode to the same combination of flags in every test.
        display_mode = DISPLAY_FULLSCREEN_OK | DISPLAY_WINDOWED_OK | DISPLAY_WINDOWED_ACTIVE |
                       DISPLAY_WINDOWED_PENDING;
    }

    // A fixture member, so it is built before SetUp and removed after TearDown for each test.
    TempFolder folder;
};

TEST_F(MainMenuTest, ConfigurarPuertoInEitherPortAlertBringsItBackWhileThePortStillFails)
{
    struct Case {
        const char *what;
        const char *third_line;
        void (*click)();
    } cases[] = {
        {"idle watch", idle_third_line,
         [] {
             // The idle watch is driven by two MSG_IDLE calls on the options button.
             options_button_proc(MSG_IDLE, &main_menu[MENU_OPTIONS], 0);
             options_button_proc(MSG_IDLE, &main_menu[MENU_OPTIONS], 0);
         }},
        {"sensor button", sensor_third_line,
         [] { sensor_data_button_proc(MSG_KEY, &main_menu[MENU_SENSOR_DATA], 0); }},
    };
    // Each case resets the device and the port status, so one case cannot leave the port ready for
    // the next.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        use_device("/dev/quorvane-missing");
        // PORT_NOT_OPEN makes both paths try the missing device and raise the alert.
        com_port.status = PORT_NOT_OPEN;
        Answers answers;
        // 'c' chooses "&Configurar Puerto" on the first alert, which leads to the options dialog.
        // The port still fails, so the same alert comes back, and 'i' chooses "&Ignorar" on it.
        answers.alert_keys = {'c', 'i'};
        {
            DialogDriver driver([&](DIALOG *running) {
                // After the options dialog, the alert that reopens is the same DIALOG object as
                // before. Without forget(), the answerer would take it as already answered and
                // press nothing, and only the alarm would end the test.
                if (running != options_dialog && answers.answered == options_dialog)
                    answers.forget(); // the same alert opens again
                answers(running);
            });
            c.click();
        }
        // Exactly two alerts: the one before the options dialog and the one after it.
        ASSERT_EQ(answers.alerts.size(), 2u);
        EXPECT_EQ(answers.alerts[0], port_alert_lines(c.third_line));
        EXPECT_EQ(answers.alerts[1], port_alert_lines(c.third_line));
        EXPECT_EQ(answers.options_dialogs, 1) << "the options dialog came between the alerts";
        // Choosing "&Ignorar" leaves the port marked as ignored.
        EXPECT_EQ(com_port.status, PORT_IGNORED);
    }
}

TEST_F(MainMenuTest, TheSensorButtonTriesThePortAgainBeforeItAlerts)
{
    // The pty's slave path is a device that opens, unlike the missing path.
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    struct Case {
        const char *what;
        std::string device;
        size_t alerts;
        int status;
    } cases[] = {
        {"the device is there now", pty.slave_path, 0, PORT_READY},
        {"the device is still missing", "/dev/quorvane-missing", 1, PORT_IGNORED},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        use_device(c.device);
        // The status starts as ignored, so the case that finds the port shows the sensor button
        // trying again even after an earlier Ignore.
        com_port.status = PORT_IGNORED;
        Answers answers;
        // Only the missing-device case raises an alert; 'i' ignores it again.
        answers.alert_keys = {'i'};
        {
            DialogDriver driver([&](DIALOG *running) { answers(running); });
            // The button reports D_REDRAW whether the port opened or not.
            EXPECT_EQ(sensor_data_button_proc(MSG_KEY, &main_menu[MENU_SENSOR_DATA], 0), D_REDRAW);
        }
        EXPECT_EQ(answers.alerts.size(), c.alerts);
        EXPECT_EQ(com_port.status, c.status);
        EXPECT_EQ(answers.other_screens, 1) << "the sensor screen opens in every case";
        // The first case opens the pty, so it is closed here before the next case.
        close_serial_port();
    }
}

TEST_F(MainMenuTest, TheChipResetPopUpClosesOnItsTimeOutWhenTheInterfaceIsSilent)
{
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    use_device(pty.slave_path);
    // 0 means the pty opened as the serial port.
    ASSERT_EQ(open_serial_port(), 0);
    std::vector<std::string> shown;
    {
        DialogDriver driver([&](DIALOG *running) {
            // Only the first dialog's texts are kept, because the driver calls this for as long as
            // the pop-up runs.
            if (shown.empty())
                shown = dialog_texts(running);
        });
        reset_interface_chip(); // returns only when the pop-up closed
    }
    EXPECT_EQ(shown, std::vector<std::string>{"Reiniciando interface..."});
    // drain returns what the program wrote to the pty; the reset command "atz\r" has to be among
    // it.
    EXPECT_NE(pty.drain().find("atz\r"), std::string::npos);
    // The pop-up closed on its time-out, and the reply timer is off after it.
    EXPECT_FALSE(reply_timer_running);
}

TEST_F(MainMenuTest, TablesAndTextsOfTheMenu)
{
    struct Button {
        int object;
        int (*proc)(int, DIALOG *, int);
        const char *description;
    } buttons[] = {
        {5, trouble_codes_button_proc,
         "Lee c\xF3" "digos y su definici\xF3n, apaga la MIL y borra el dato del diagnostico."},
        {6, sensor_data_button_proc,
         "Despliega el valor actual del sensor (RPM, Carga del motor, Velocidad, etc.)"},
        {7, freeze_frame_button_proc,
         "Despliega el cuadro congelado: el c\xF3" "digo que lo guard\xF3 y los valores del motor en ese "
         "momento (RPM, carga, temperatura, etc.)"},
        {8, test_results_button_proc,
         "Despliega modo 5, 6, & 7 de resultados de prueba."},
        {9, options_button_proc,
         "Seleccione el sistema m\xE9trico (US o Internacional), y seleciona el puerto serial."},
        {10, about_button_proc,
         "Aprender m\xE1s acerca de este programa, y muestra donde usted puede comprar la interface OBD-II."},
        {11, exit_button_proc, "Salir del programa."},
    };
    com_port.status = PORT_IGNORED; // the idle watch stays quiet
    for (const Button &b : buttons) {
        SCOPED_TRACE(b.object);
        EXPECT_EQ(main_menu[b.object].proc, b.proc);
        EXPECT_EQ(main_menu[b.object].x, 408);
        // Buttons are stacked 62 pixels apart from y = 25: object 5 is at 25, object 6 at 87, and
        // object 11 at 397.
        EXPECT_EQ(main_menu[b.object].y, 25 + 62 * (b.object - 5));
        EXPECT_EQ(main_menu[b.object].flags, D_EXIT);
        // MSG_GOTMOUSE, the mouse entering a button, is what puts that button's text into
        // menu_description.
        b.proc(MSG_GOTMOUSE, &main_menu[b.object], 0);
        EXPECT_STREQ(menu_description, b.description);
    }
    EXPECT_EQ(main_menu[MENU_EXIT].key, 'x');
    EXPECT_EQ(main_menu[4].proc, description_panel_proc);
    EXPECT_EQ(main_menu[4].dp, shown_menu_description);

    EXPECT_EQ(dialog_texts(test_results_menu),
              (std::vector<std::string>{"Resultados de Prueba", "Sensores de &Oxigeno", "Moni&toreo Continuo",
                                        "Monitoreo &No Continuo", "&Cerrar"}));
    // Each key is the letter after '&' in the item's text; the items are objects 3 to 6.
    const int keys[] = {'o', 't', 'n', 'c'};
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(test_results_menu[3 + i].key, keys[i]);
    EXPECT_EQ(dialog_texts(reset_chip_dialog), std::vector<std::string>{"Reiniciando interface..."});

    // The alerts, answered as their buttons ask.
    Answers answers;
    // 'n' answers "&No" to the first exit question, so the menu stays and redraws. 's' answers
    // "&Si" to the second, which closes it.
    answers.alert_keys = {'n', 's'};
    {
        // Each call opens one alert: answer each opening once.
        DialogDriver driver([&](DIALOG *running) { answers(running); });
        EXPECT_EQ(exit_button_proc(MSG_KEY, &main_menu[MENU_EXIT], 0), D_REDRAWME);
        // Both calls open the same alert dialog, so it must be answerable a second time.
        answers.forget();
        EXPECT_EQ(exit_button_proc(MSG_KEY, &main_menu[MENU_EXIT], 0), D_CLOSE);
    }
    // The test-result items close the pop-up: their screens are implemented.
    for (int item = 3; item <= 5; item++)
        EXPECT_EQ(test_results_item_proc(MSG_KEY, &test_results_menu[item], 0), D_CLOSE);
    // The test-result items opened no alert, so the two exit questions are the only alerts
    // recorded.
    ASSERT_EQ(answers.alerts.size(), 2u);
    EXPECT_EQ(answers.alerts[0],
              (std::vector<std::string>{"\xBF" "Desea abandonar el programa?", "&Si", "&No"}));

    // The freeze-frame button opens its screen, which alerts nothing while
    // the port is ignored; the menu then redraws whole.
    {
        bool opened = false;
        DialogDriver driver([&](DIALOG *running) {
            // The frame screen gets one 'm'. keypressed() keeps a second key from being queued
            // while the first is pending.
            if (running == frame_dialog && !keypressed()) {
                opened = true;
                press_key(KEY_M, 'm');
            } else if (running != frame_dialog) {
                // Any other dialog is a failure; Escape closes it so the test cannot hang.
                ADD_FAILURE() << "an alert: " << dialog_texts(running).front();
                press_key(KEY_ESC, 27);
            }
        });
        EXPECT_EQ(freeze_frame_button_proc(MSG_KEY, &main_menu[MENU_FREEZE_FRAME], 0), D_REDRAW);
        EXPECT_TRUE(opened);
    }

    // The default description, set when the menu is shown.
    {
        DialogDriver driver([&](DIALOG *running) {
            // Escape on the main menu lets show_main_menu return once the default description has
            // been set.
            if (running == main_menu && !keypressed())
                press_key(KEY_ESC, 27);
        });
        show_main_menu();
    }
    EXPECT_STREQ(default_menu_description,
                 "Coloca el cursor sobre la leyenda del men\xFA para ver la descripci\xF3n.");
}

} // namespace
