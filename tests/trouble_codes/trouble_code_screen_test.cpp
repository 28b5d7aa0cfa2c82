// The trouble-code screen run in-process against obdsim: reading in both
// protocols, the reader's answers to the interface's faults, clearing, the
// simulation, and what the displays show for the selected code.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "gui_test_support.h"
#include "harness.h"
#include "link/exchange.h"
#include "link/serial_port.h"
#include "settings/options.h"
#include "shell/resources.h"
#include "shell/shell.h"
#include "support/temp_folder.h"
#include "trouble_codes/code_controls.h"
#include "trouble_codes/code_list.h"
#include "trouble_codes/code_reader.h"
#include "trouble_codes/trouble_code_screen.h"

namespace {

// Ascending order. The simulation tests expect exactly this list on screen.
const std::vector<std::string> twelve_codes = {"P0125", "P0196", "P0234", "P0299", "P0357", "P0443",
                                               "P0455", "P0736", "P1143", "U0001", "U0101", "U0106"};

// `n` distinct codes from P0101 on (or from `first`), in ascending order.
std::vector<std::string> many_codes(int n, int first = 0x101)
{
    // Codes are formatted as four uppercase hex digits, so P0109 is followed by P010A.
    // many_codes(3, 0x701) gives P0701, P0702, P0703.
    std::vector<std::string> codes;
    for (int i = 0; i < n; ++i) {
        char code[8];
        snprintf(code, sizeof code, "P%04X", first + i);
        codes.emplace_back(code);
    }
    return codes;
}

// The codes stored by the transmission (7E9).
std::vector<std::string> in_transmission(const std::vector<std::string> &codes)
{
    std::vector<std::string> stored;
    for (const std::string &code : codes)
        stored.push_back("7E9:" + code);
    return stored;
}

std::vector<std::string> both(std::vector<std::string> a, const std::vector<std::string> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::string joined(const std::vector<std::string> &codes)
{
    std::string list;
    for (const std::string &code : codes)
        list += (list.empty() ? "" : ",") + code;
    return list;
}

// What the screen shows, read from its objects.
struct Shown {
    std::string count;
    std::string mil;
    bool lamp_on;
    std::string current;
    std::string definition;
    std::string solution;
    std::vector<std::string> list;
};

std::string text_of(int object)
{
    // A null dp reads as an empty text.
    const char *text = static_cast<const char *>(trouble_code_dialog[object].dp);
    return text ? text : "";
}

Shown shown()
{
    Shown s;
    s.count = text_of(CODE_SCREEN_COUNT);
    s.mil = text_of(CODE_SCREEN_MIL_TEXT);
    // The lamp counts as on only when the picture's dp is the lamp-on resource itself.
    s.lamp_on = trouble_code_dialog[CODE_SCREEN_MIL_PICTURE].dp == resource_data[RES_LAMP_ON].dat;
    s.current = text_of(CODE_SCREEN_CURRENT_CODE);
    s.definition = text_of(CODE_SCREEN_DEFINITION);
    s.solution = text_of(CODE_SCREEN_SOLUTION);
    int size = 0;
    // With index -1 the list getter reports only the item count through size, as Allegro list
    // getters do.
    code_list_getter(-1, &size);
    for (int i = 0; i < size; ++i)
        s.list.emplace_back(code_list_getter(i, &size));
    return s;
}

bool buttons_enabled()
{
    // True only when both Read and Clear are enabled.
    return !(trouble_code_dialog[CODE_SCREEN_READ].flags & D_DISABLED) &&
           !(trouble_code_dialog[CODE_SCREEN_CLEAR].flags & D_DISABLED);
}

// No request outstanding and the buttons back on: the operation has ended.
bool reader_idle()
{
    const CodeReaderStatus reader = code_reader_status();
    return !reader.reply_pending && !reader.verifying_link && buttons_enabled();
}

// One step of a script run inside the screen's loop; true when it is done.
using Step = std::function<bool()>;

Step press(int scancode, int ascii)
{
    // The key is pressed once and the step completes on that same pass.
    return [=] {
        press_key(scancode, ascii);
        return true;
    };
}

// The step is retried every pass until reader_idle holds.
Step wait_idle() { return reader_idle; }

// A key may reach its object a pass after it left the buffer: a step after a
// press waits for what the key does.
Step until(std::function<bool()> condition) { return condition; }

// A read has started once the buttons are disabled.
bool read_started() { return !buttons_enabled(); }

Step act(std::function<void()> action)
{
    // Runs the action once and completes.
    return [action] {
        action();
        return true;
    };
}

// Every alert or pop-up seen over the screen: its texts, and the key that
// answered it.
struct Popup {
    std::vector<std::string> texts;
};

class TroubleCodeScreenTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Every test starts from a closed port 0, simulation off and its check box cleared,
        // codes.dat copied into the temporary folder, and options loaded from there.
        start_gui_for_tests();
        ASSERT_FALSE(folder.path.empty());
        load_options_file((folder.path + "/quorvane.cfg").c_str());
        e2e::copy_from_build("codes.dat", folder.path);
        snprintf(code_defs_file_name, sizeof code_defs_file_name, "codes.dat");
        position_mouse(0, 0);  // away from every button: focus stays where it is put
        simulation_mode = 0;
        trouble_code_dialog[CODE_SCREEN_SIMULATION].flags &= ~D_SELECTED;
        trouble_code_dialog[CODE_SCREEN_SIMULATION].d2 = 0;
        com_port.number = 0;
        com_port.status = PORT_NOT_OPEN;
    }

    void TearDown() override
    {
        // The screen runs in-process, so the port and parsed codes would otherwise carry over into
        // the next test.
        close_serial_port();
        free_trouble_codes();
    }

    // Starts obdsim with `options` on COM1 and opens the port. A first
    // exchange switches echo off and lets the interface find the protocol,
    // as the main menu's chip reset and the first screen would.
    void connect(const std::vector<std::string> &options)
    {
        // The simulator's transcript is printed if start-up fails.
        ASSERT_TRUE(sim.start(folder.path, options)) << sim.read_transcript();
        set_serial_device(0, sim.tty.c_str());
        ASSERT_EQ(open_serial_port(), 0);
        // Each command waits up to 5 s for the prompt. A timeout here is not treated as a failure.
        for (const char *command : {"ate0", "0100"}) {
            interface_send(command);
            char piece[RECEIVE_BUFFER_SIZE];
            auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (interface_receive(piece, sizeof piece) != RECEIVED_PROMPT &&
                   std::chrono::steady_clock::now() < deadline)
                wait_for_serial_input(5);
        }
        // screen_commands drops this many commands, so the warm-up's ate0 and 0100 never appear in
        // expectations.
        warm_up_commands = sim.commands().size();
    }

    // Commands the screen sent to the interface.
    std::vector<std::string> screen_commands() const
    {
        std::vector<std::string> all = sim.commands();
        // The min keeps the start within bounds if the simulator logged fewer commands.
        return std::vector<std::string>(all.begin() + static_cast<long>(std::min(warm_up_commands, all.size())),
                                        all.end());
    }

    // Opens the screen and runs `script` inside its loop, answering every
    // alert and pop-up with `answer` (given its texts; Enter by default).
    // When the script is done, "&Menú inicial" closes the screen.
    int run_screen(std::vector<Step> script,
                   std::function<void(const std::vector<std::string> &)> answer = nullptr)
    {
        // Each driver call sleeps 1 ms and does nothing while a key is still unread. If another
        // dialog is running, it records and answers it. Otherwise it runs the next script step,
        // which repeats until it returns true. After the last step it presses M once to leave.
        // Past the 40-second deadline it records a failure and presses Esc.
        size_t next = 0;
        bool closing = false;
        // The driver may be called again while an answered pop-up is on its
        // way out: one answer per pop-up.
        bool answered = false;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(40);
        DialogDriver driver([&](DIALOG *running) {
            rest(1);
            if (keypressed())
                return;
            if (running != trouble_code_dialog) {
                std::vector<std::string> texts = dialog_texts(running);
                // The answered flag is cleared only when the main dialog runs again. Two identical
                // pop-ups with no main pass between them are therefore recorded once.
                if (answered && texts == popups.back().texts)
                    return;
                popups.push_back({texts});
                answered = true;
                if (answer)
                    answer(texts);
                else
                    press_key(KEY_ENTER, 13);
                return;
            }
            answered = false;
            if (std::chrono::steady_clock::now() > deadline) {
                ADD_FAILURE() << "the script did not finish; step " << next;
                press_key(KEY_ESC, 27);
            } else if (next < script.size()) {
                if (script[next]())
                    ++next;
            } else if (!closing) {
                press_key(KEY_M, 'm');
                closing = true;
            }
        });
        // Returns the screen's own result.
        return show_trouble_codes_screen();
    }

    // The first lines of every alert seen.
    std::vector<std::string> alert_first_lines() const
    {
        std::vector<std::string> lines;
        for (const Popup &p : popups)
            lines.push_back(p.texts.empty() ? "" : p.texts[0]);
        return lines;
    }

    TempFolder folder;
    e2e::Simulator sim;
    size_t warm_up_commands = 0;
    std::vector<Popup> popups;
};

// ---- reading ----------------------------------------------------------------

// The layouts obdsim can answer in: CAN (a count byte per unit, several
// frames beyond two codes) and the older protocols (three codes a line).
const char *const protocols[] = {"can", "legacy"};

// listed is the expected display list in order. count is the expected text of the count display.
struct ReadCase {
    const char *name;
    std::vector<std::string> options;
    std::vector<std::string> listed;  // sorted
    const char *count;
};

const ReadCase read_cases[] = {
    {"one code", {"--codes", "P0125"}, {"P0125"}, "1"},
    {"three codes", {"--codes", "P0420,P0125,P0300"}, {"P0125", "P0300", "P0420"}, "3"},
    {"twelve codes", {"--codes", joined(twelve_codes)}, twelve_codes, "12"},
    // As many as a unit can announce: the reply runs to some 900 characters.
    {"127 codes", {"--codes", joined(many_codes(127))}, many_codes(127), "127"},
    {"two units", {"--codes", "P0300,7E9:P0700", "--ecus", "2"}, {"P0300", "P0700"}, "2"},
    // The byte count of 23 to 30 codes, "030" to "03F", begins like "03".
    {"23 codes", {"--codes", joined(many_codes(23))}, many_codes(23), "23"},
    {"30 codes", {"--codes", joined(many_codes(30))}, many_codes(30), "30"},
    // Two units with 127 codes each: a reply of well over 1023 characters.
    {"two units of 127 codes",
     {"--codes", joined(both(many_codes(127), in_transmission(many_codes(127, 0x701)))), "--ecus", "2"},
     both(many_codes(127), many_codes(127, 0x701)), "254"},
    {"two units of several codes",
     {"--codes", "P0125,P0300,P0420,7E9:P0700,7E9:P0715,7E9:P0720", "--ecus", "2"},
     {"P0125", "P0300", "P0420", "P0700", "P0715", "P0720"}, "6"},
};

TEST_F(TroubleCodeScreenTest, ReadsTheStoredCodesInEveryLayout)
{
    // Every case runs under both protocols. Each iteration reconnects and afterwards closes the
    // port, kills the simulator and clears pop-ups, because the fixture is set up only once for
    // the whole loop.
    for (const char *protocol : protocols) {
        for (const ReadCase &c : read_cases) {
            SCOPED_TRACE(std::string(c.name) + " " + protocol);
            std::vector<std::string> options = c.options;
            options.insert(options.end(), {"--protocol", protocol});
            connect(options);
            Shown seen;
            run_screen({wait_idle(), act([&] { seen = shown(); })});

            EXPECT_EQ(seen.list, c.listed);
            EXPECT_EQ(seen.count, c.count);
            EXPECT_EQ(seen.mil, "MIL activa");
            EXPECT_TRUE(seen.lamp_on);
            EXPECT_EQ(seen.current, c.listed[0]);
            // Every code in these cases must have a definition in codes.dat.
            EXPECT_NE(seen.definition, manufacturer_code_text);
            EXPECT_FALSE(seen.solution.empty());
            // One status request and one code request, with no retries.
            EXPECT_EQ(screen_commands(), (std::vector<std::string>{"0101", "03"})) << sim.read_transcript();
            // The message is evaluated only on failure, when popups is non-empty.
            EXPECT_TRUE(popups.empty()) << popups[0].texts[0];

            close_serial_port();
            sim.process.kill_now();
            popups.clear();
        }
    }
}

TEST_F(TroubleCodeScreenTest, NoStoredCodesAsksOnlyForTheStatus)
{
    connect({});
    Shown seen;
    // Only the 0101 status request is expected; with a count of 0, no 03 follows.
    run_screen({wait_idle(), act([&] { seen = shown(); })});
    EXPECT_EQ(seen.count, "0");
    EXPECT_EQ(seen.mil, "MIL apagada");
    EXPECT_FALSE(seen.lamp_on);
    EXPECT_TRUE(seen.list.empty());
    EXPECT_EQ(screen_commands(), std::vector<std::string>{"0101"});
}

// ---- the reader's answers to faults -------------------------------------------

struct FaultCase {
    const char *name;
    std::vector<std::string> options;
    std::vector<std::vector<std::string>> alerts;  // texts of each alert, buttons included
    std::vector<std::string> commands;             // sent by the screen
};

const FaultCase fault_cases[] = {
    // The warm-up's 0100 is request 1: the screen's 0101 is request 2.
    {"no data, then the vehicle answers the link check",
     {"--fault", "nodata:2"},
     {{"Ha sucedido una desconexión temporal.", "Trate lectura de codigos nuevamente.", "OK"}},
     {"0101", "0100"}},
    {"no data, and no answer to the link check either",
     {"--fault", "nodata"},
     {{"Ha sucedido una desconexión.", "Favor de checar la conexión del vehiculo,",
       "y asegurese que el motor esta encendido", "OK"}},
     {"0101", "0100"}},
    {"bus busy: three silent restarts, then the alert",
     {"--fault", "busbusy"},
     {{"Bus Ocupado: Tratando de leer codigos nuevamente", "OK"}},
     {"0101", "0101", "0101", "0101"}},
    {"bus error alerts at once",
     {"--fault", "buserror"},
     {{"Bus Error: OBDII conexión del bus en corto en Vbatt o tierra.", "OK"}},
     {"0101"}},
    {"data error after the retries",
     {"--fault", "dataerror"},
     {{"Error de dato: Perdida de datos.", "Podría ser una mala conexión al vehiculo,",
       "checar el cable y tratar nuevamente.", "OK"}},
     {"0101", "0101", "0101", "0101"}},
    {"unknown command after the retries",
     {"--fault", "unknown"},
     {{"Error en Conexión Serial: checar conexión", "entre computadora en interfaz OBD.", "OK"}},
     {"0101", "0101", "0101", "0101"}},
    {"a silent interface",
     {"--fault", "silent"},
     {{"Dispositivo no responde.", "Favor de checar la conexión",
       "y que los parámetros del puerto son correctos", "OK", "&Configurar puerto"}},
     // After the time-out the chip is stopped with a lone carriage return.
     {"0101", ""}},
};

// Lets gtest print a case by its name.
void PrintTo(const FaultCase &c, std::ostream *os) { *os << c.name; }

class FaultTest : public TroubleCodeScreenTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(FaultTest, AlertsAsTheFaultDeserves)
{
    const FaultCase &c = GetParam();
    std::vector<std::string> options = {"--codes", "P0125,P0300,P0420"};
    options.insert(options.end(), c.options.begin(), c.options.end());
    connect(options);
    // Once the reader is idle the script ends, and the screen is closed.
    run_screen({wait_idle()});

    std::vector<std::vector<std::string>> alerts;
    for (const Popup &p : popups)
        alerts.push_back(p.texts);
    EXPECT_EQ(alerts, c.alerts);
    EXPECT_EQ(screen_commands(), c.commands) << sim.read_transcript();
    // retries_left must be back at 3 after every fault case.
    EXPECT_EQ(code_reader_status().retries_left, 3) << "every alert gives the budget back";
}

// Non-alphanumeric characters become underscores, so "bus error alerts at once" becomes
// bus_error_alerts_at_once.
INSTANTIATE_TEST_SUITE_P(Faults, FaultTest, ::testing::ValuesIn(fault_cases),
                         [](const ::testing::TestParamInfo<FaultCase> &info) {
                             std::string name;
                             for (const char *p = info.param.name; *p; ++p)
                                 name += isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return name;
                         });

// After the busy reply to the first 03, the read restarts with 0101 and succeeds. The retry that
// was spent stays spent.
TEST_F(TroubleCodeScreenTest, AFailedCodeRequestRestartsFromTheStatusAndSpendsTheBudget)
{
    // Request 3 is the first "03".
    connect({"--codes", "P0125", "--fault", "busbusy:3"});
    Shown seen;
    run_screen({wait_idle(), act([&] { seen = shown(); })});
    EXPECT_EQ(seen.list, std::vector<std::string>{"P0125"});
    EXPECT_TRUE(popups.empty());
    EXPECT_EQ(screen_commands(), (std::vector<std::string>{"0101", "03", "0101", "03"}));
    EXPECT_EQ(code_reader_status().retries_left, 2) << "a success does not restore the budget";
}

TEST_F(TroubleCodeScreenTest, NoDataToTheCodesShowsZeroBeforeTheLinkCheck)
{
    // Request 3 is the "03".
    connect({"--codes", "P0125,P0300", "--fault", "nodata:3"});
    Shown seen;
    run_screen({wait_idle(), act([&] { seen = shown(); })});
    // The list shows 0 even though the simulator holds two codes.
    EXPECT_EQ(alert_first_lines(), std::vector<std::string>{"Ha sucedido una desconexión temporal."});
    EXPECT_EQ(seen.count, "0");
    EXPECT_EQ(seen.mil, "MIL apagada");
    EXPECT_EQ(screen_commands(), (std::vector<std::string>{"0101", "03", "0100"}));
}

TEST_F(TroubleCodeScreenTest, APortThatIsNotOpenIsReportedThenIgnored)
{
    com_port.status = PORT_IGNORED;  // the screen asks about it again
    run_screen({wait_idle()}, [](const std::vector<std::string> &texts) {
        press_key(texts[0] == "El puerto no esta listo." ? KEY_I : KEY_ENTER,
                  texts[0] == "El puerto no esta listo." ? 'i' : 13);
    });
    EXPECT_EQ(alert_first_lines(),
              (std::vector<std::string>{"Dispositivo no responde.", "El puerto no esta listo."}));
    ASSERT_EQ(popups.size(), 2u);
    EXPECT_EQ(popups[1].texts, (std::vector<std::string>{
                                   "El puerto no esta listo.", "Favor de checar el puerto especificado",
                                   "y que no sea utilizado por otra aplicación", "&Configurar puerto",
                                   "&Ignorar"}));
    // Choosing Ignore leaves the port status as it was set.
    EXPECT_EQ(com_port.status, PORT_IGNORED);
}

// ---- clearing -------------------------------------------------------------------

struct ClearCase {
    const char *name;
    int scancode, ascii;  // the answer to the confirmation
    std::vector<std::string> commands;
    const char *count_after_read;
    const char *mil_after_read;
};

// Confirmed sends 04, and the read after it stops at 0101 because the count is then 0. Cancel and
// Esc send no 04, so the second read is the full 0101, 03.
const ClearCase clear_cases[] = {
    {"confirmed", KEY_S, 's', {"0101", "03", "04", "0101"}, "0", "MIL apagada"},
    {"cancelled", KEY_N, 'n', {"0101", "03", "0101", "03"}, "2", "MIL activa"},
    {"escaped", KEY_ESC, 27, {"0101", "03", "0101", "03"}, "2", "MIL activa"},
};

TEST_F(TroubleCodeScreenTest, ClearsOnlyWhenConfirmed)
{
    for (const ClearCase &c : clear_cases) {
        SCOPED_TRACE(c.name);
        connect({"--codes", "P0125,P0300"});
        bool focus_on_cancel = false;
        Shown after_clear, after_read;
        // The script waits for the confirmation pop-up, snapshots once the clear is over, presses
        // L, waits until the read has started, then snapshots after it.
        run_screen({wait_idle(), press(KEY_B, 'b'), until([&] { return popups.size() == 1; }),
                    wait_idle(), act([&] { after_clear = shown(); }), press(KEY_L, 'l'),
                    until(read_started), wait_idle(), act([&] { after_read = shown(); })},
                   [&](const std::vector<std::string> &) {
                       // Taken while the confirmation is open: focus must rest on its cancel
                       // button.
                       focus_on_cancel = clear_codes_dialog[CLEAR_CANCEL].flags & D_GOTFOCUS;
                       press_key(c.scancode, c.ascii);
                   });
        ASSERT_EQ(popups.size(), 1u);
        EXPECT_EQ(popups[0].texts[0], "Borrar códigos de falla");
        EXPECT_EQ(popups[0].texts[2], "¿Está seguro de realizar el borrado?");
        EXPECT_TRUE(focus_on_cancel);
        EXPECT_EQ(screen_commands(), c.commands) << sim.read_transcript();
        EXPECT_EQ(after_read.count, c.count_after_read);
        EXPECT_EQ(after_read.mil, c.mil_after_read);
        // Only a confirmed clear has an emptied display to check.
        if (c.ascii == 's') {
            EXPECT_EQ(after_clear.count, "0");
            EXPECT_EQ(after_clear.mil, "MIL apagada");
            EXPECT_FALSE(after_clear.lamp_on);
            EXPECT_EQ(after_clear.current, "");
            EXPECT_EQ(after_clear.definition, "");
            EXPECT_TRUE(after_clear.list.empty());
        }
        close_serial_port();
        sim.process.kill_now();
        popups.clear();
    }
}

// ---- simulation ------------------------------------------------------------------

void switch_simulation(bool on)
{
    // Flips the check box's selected flag directly. The screen reacts on a later pass, so each
    // script follows this with a wait.
    DIALOG *check = &trouble_code_dialog[CODE_SCREEN_SIMULATION];
    if (on)
        check->flags |= D_SELECTED;
    else
        check->flags &= ~D_SELECTED;
}

TEST_F(TroubleCodeScreenTest, SimulationShowsTwelveCodesAndClearsWithoutARequest)
{
    connect({"--codes", "P0300"});
    Shown simulated, cleared, reloaded, switched_off;
    int buttons_disabled = 0;
    // The step completes once the parsed count reaches n.
    auto count_is = [](int n) { return until([n] { return code_count == n; }); };
    run_screen({wait_idle(), act([] { switch_simulation(true); }), count_is(12),
                act([&] { simulated = shown(); }), press(KEY_B, 'b'),
                until([&] { return popups.size() == 1; }), act([&] { cleared = shown(); }),
                press(KEY_L, 'l'), count_is(12), act([&] { buttons_disabled += !buttons_enabled(); }),
                act([&] { reloaded = shown(); }), act([] { switch_simulation(false); }), count_is(0),
                act([&] { switched_off = shown(); })},
               [](const std::vector<std::string> &) { press_key(KEY_S, 's'); });

    EXPECT_EQ(simulated.list, twelve_codes);
    EXPECT_EQ(simulated.count, "12");
    EXPECT_EQ(simulated.mil, "MIL activa");
    EXPECT_TRUE(simulated.lamp_on);
    EXPECT_EQ(cleared.count, "0");
    EXPECT_EQ(cleared.mil, "MIL apagada");
    EXPECT_EQ(reloaded.list, twelve_codes);
    EXPECT_EQ(reloaded.mil, "MIL activa");
    EXPECT_EQ(switched_off.count, "0");
    EXPECT_EQ(simulation_mode, 0);
    EXPECT_EQ(buttons_disabled, 0) << "the buttons never switch off in simulation";
    EXPECT_EQ(screen_commands(), (std::vector<std::string>{"0101", "03"}))
        << "only the opening read; nothing in simulation\n" << sim.read_transcript();
}

TEST_F(TroubleCodeScreenTest, SimulationAbandonsALinkCheckInFlightForGood)
{
    // The status request (request 2) gets no data: a link check is due.
    connect({"--codes", "P0300", "--fault", "nodata:2"});
    Shown seen;
    // Waits until a link check is due with no reply outstanding, then switches simulation on.
    run_screen({until([] { return code_reader_status().verifying_link && !code_reader_status().reply_pending; }),
                act([] { switch_simulation(true); }), wait_idle(), act([&] { seen = shown(); })});
    EXPECT_TRUE(popups.empty()) << popups[0].texts[0];
    EXPECT_EQ(seen.list, twelve_codes);
    // Only the single 0100 already sent may appear; it must not be repeated after simulation ends
    // the check.
    EXPECT_EQ(screen_commands(), (std::vector<std::string>{"0101", "0100"}))
        << "the link check is not sent again behind the simulation\n" << sim.read_transcript();
}

TEST_F(TroubleCodeScreenTest, OpeningInSimulationSendsNothingUntilRead)
{
    connect({"--codes", "P0300"});
    // Together these three settings make the screen open already in simulation. The opening
    // snapshot shows an empty list.
    simulation_mode = -1;
    switch_simulation(true);
    trouble_code_dialog[CODE_SCREEN_SIMULATION].d2 = 1;
    Shown opened, read;
    run_screen({act([&] { opened = shown(); }), press(KEY_L, 'l'),
                until([] { return code_count == 12; }), act([&] { read = shown(); })});
    EXPECT_EQ(opened.count, "0");
    EXPECT_TRUE(opened.list.empty());
    EXPECT_EQ(read.list, twelve_codes);
    EXPECT_TRUE(screen_commands().empty()) << sim.read_transcript();
}

// ---- displays and the selection -----------------------------------------------------

// Loads codes as a read would: `announced` under "DTCs activos", the list
// decoded from `reply`.
void load_codes(int announced, const char *reply, int mil)
{
    // Sets the announced count and lamp directly, decodes reply into the list, then has the dialog
    // refresh.
    code_count = announced;
    mil_on = mil;
    parse_trouble_codes(reply);
    broadcast_dialog_message(MSG_REFRESH_CODES, 0);
}

// Selects an item as a click would; the list acts on its next message.
Step select_code(int index)
{
    // Sets the list's d1 only on the first pass, then completes once selected_code has taken the
    // index, which happens when the list handles its next message.
    return [index, done = false]() mutable {
        if (!done)
            trouble_code_dialog[CODE_SCREEN_LIST].d1 = index;
        done = true;
        return selected_code == index;
    };
}

TEST_F(TroubleCodeScreenTest, TheSelectionRuleAndTheDisplaysAgree)
{
    // The simulation keeps the port out of it.
    simulation_mode = -1;
    switch_simulation(true);
    trouble_code_dialog[CODE_SCREEN_SIMULATION].d2 = 1;
    std::vector<Shown> seen;
    auto look = [&] { seen.push_back(shown()); };
    // Decodes to P0125, P0300, P0420 on the first line, and U0101 on the second (C gives letter 3,
    // digit 0), followed by two 0000 pads.
    const char *four = "43012503000420\t43C10100000000";
    // Decodes to P0125 and P0300, followed by one pad.
    const char *two = "43012503000000";
    run_screen({act([&] { load_codes(4, four, -1); }), act(look),        // 0: first code selected
                select_code(2), act(look),                    // 1: list selection
                act([&] { load_codes(4, four, -1); }), act(look),        // 2: same count keeps it
                act([&] { load_codes(2, two, -1); }), act(look),         // 3: new count
                select_code(1), act(look),                    // 4
                act([&] { load_codes(3, two, -1); }), act(look),         // 5: count above the list
                select_code(1), act(look),                    // 6
                act([&] { load_codes(3, "43012500000000", -1); }), act(look),  // 7: kept, past the list
                act([&] { load_codes(0, two, -1); }), act(look)});       // 8: count 0
    ASSERT_EQ(seen.size(), 9u);

    EXPECT_EQ(seen[0].current, "P0125");
    EXPECT_EQ(seen[0].list, (std::vector<std::string>{"P0125", "P0300", "P0420", "U0101"}));
    EXPECT_EQ(seen[0].definition.substr(0, 11), "Temperatura");
    EXPECT_EQ(seen[1].current, "P0420");
    EXPECT_EQ(seen[1].definition.substr(0, 10), "Eficiencia");
    EXPECT_NE(seen[1].solution, seen[0].solution);
    EXPECT_EQ(seen[2].current, "P0420");
    EXPECT_EQ(seen[3].current, "P0125") << "a new count selects the first code";
    EXPECT_EQ(seen[3].definition, seen[0].definition);
    EXPECT_EQ(seen[4].current, "P0300");
    EXPECT_EQ(seen[5].count, "3");
    // The announced count is 3 while the list holds the two decoded codes.
    EXPECT_EQ(seen[5].list, (std::vector<std::string>{"P0125", "P0300"})) << "what was decoded";
    EXPECT_EQ(seen[5].current, "P0125");
    EXPECT_EQ(seen[6].current, "P0300");
    EXPECT_EQ(seen[7].list, std::vector<std::string>{"P0125"});
    // Index 1 is kept because the count did not change, but only one entry exists, so all three
    // displays are empty.
    EXPECT_EQ(seen[7].current, "") << "no entry at the selection";
    EXPECT_EQ(seen[7].definition, "");
    EXPECT_EQ(seen[7].solution, "");
    EXPECT_EQ(seen[8].count, "0");
    EXPECT_EQ(seen[8].mil, "MIL apagada") << "no code, no lamp, whatever the vehicle said";
    EXPECT_FALSE(seen[8].lamp_on);
    EXPECT_EQ(seen[8].current, "");
    EXPECT_TRUE(seen[8].list.empty());
}

// Opening the screen again after a code other than the first was selected:
// the list puts its selection back on MSG_START, before the displays have
// their buffers, and nothing may write into a buffer not its own.
TEST_F(TroubleCodeScreenTest, ReopensAfterALaterCodeWasSelected)
{
    simulation_mode = -1;
    switch_simulation(true);
    trouble_code_dialog[CODE_SCREEN_SIMULATION].d2 = 1;
    const char *four = "43012503000420\t43C10100000000";
    // The first run leaves selected_code at 2. The second run opens the screen anew from that
    // state.
    run_screen({act([&] { load_codes(4, four, -1); }), select_code(2)});
    ASSERT_EQ(selected_code, 2);

    Shown reopened;
    run_screen({act([&] { reopened = shown(); })});
    EXPECT_EQ(reopened.count, "0");
    EXPECT_EQ(reopened.mil, "MIL apagada");
    EXPECT_EQ(reopened.current, "");
    EXPECT_EQ(selected_code, 0);
}

TEST_F(TroubleCodeScreenTest, ACodeWithoutDefinitionShowsTheManufacturerText)
{
    simulation_mode = -1;
    switch_simulation(true);
    trouble_code_dialog[CODE_SCREEN_SIMULATION].d2 = 1;
    Shown seen;
    // 1143 decodes to P1143. codes.dat gives it no definition, so the manufacturer text is shown
    // with an empty solution.
    run_screen({act([] { load_codes(1, "43114300000000", 0); }), act([&] { seen = shown(); })});
    EXPECT_EQ(seen.current, "P1143");
    EXPECT_EQ(seen.definition, manufacturer_code_text);
    EXPECT_EQ(seen.solution, "");
    EXPECT_EQ(seen.mil, "MIL apagada");
}

// ---- the status reply ----------------------------------------------------------------

TEST(CodeStatus, CountsEveryUnitAndSetsTheLamp)
{
    // Each line is 4101 followed by byte A. The low seven bits are added up over all units, and
    // any set top bit sets the lamp. "83" gives 3 with the lamp on; "81" with "02" gives 1+2 = 3;
    // "FF" gives 127, and a bare "4101" adds nothing.
    struct Case {
        const char *reply;
        int count;
        int mil;
    } cases[] = {
        {"410183076500", 3, -1},
        {"410100076500", 0, 0},
        {"410181076500\t410102000000", 3, -1},
        {"410102076500\t410181000000", 3, -1},
        {"", 0, 0},
        {"41018", 0, 0},              // too short to hold byte A
        {"4101FF\t4101", 127, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.reply);
        // Reset before each case, since parsing only ever sets the lamp.
        mil_on = 0;
        EXPECT_EQ(parse_code_status(c.reply), c.count);
        EXPECT_EQ(mil_on, c.mil);
    }
    // Starting at -1, a reply whose byte A is 00 must leave the lamp at -1.
    mil_on = -1;
    parse_code_status("410100076500");
    EXPECT_EQ(mil_on, -1) << "never cleared here";
}

}  // namespace
