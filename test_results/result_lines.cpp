// Turning the results of a read into the lines of the test-result screens.
#include "test_results/result_lines.h"

#include <cstdio>
#include <cstring>

namespace {

// The lines being written; those beyond the room are dropped.
struct Lines {
    ResultLine *line;
    int room;
    int count;
};

// Lines past the room all go to one static scratch line that is thrown away. Callers can fill the
// returned line without checking, and count stops at room. The memset makes every column an empty
// string.
ResultLine *add(Lines *out, LineKind kind, LineTone tone = TONE_PLAIN)
{
    static ResultLine overflow;
    ResultLine *line = out->count < out->room ? &out->line[out->count++] : &overflow;
    std::memset(line, 0, sizeof *line);
    line->kind = kind;
    line->tone = tone;
    return line;
}

void put(ResultLine *line, int column, const char *text)
{
    // snprintf cuts a text longer than LINE_TEXT_SIZE - 1 characters and always terminates the
    // column.
    std::snprintf(line->column[column], LINE_TEXT_SIZE, "%s", text);
}

void add_text(Lines *out, LineKind kind, const char *text)
{
    put(add(out, kind), 0, text);
}

// Incomplete monitors are drawn as an alert, unsupported ones dimmed.
LineTone tone_of(MonitorState state)
{
    switch (state) {
    case MONITOR_INCOMPLETE:
        return TONE_ALERT;
    case MONITOR_COMPLETE:
        return TONE_PLAIN;
    default:
        return TONE_DIM;
    }
}

void add_monitor(Lines *out, const char *name, MonitorState state)
{
    ResultLine *line = add(out, LINE_ROW, tone_of(state));
    put(line, 0, name);
    put(line, 1, monitor_state_text(state));
}

void add_unit_heading(Lines *out, const TestResults *results, int unit)
{
    char text[LINE_TEXT_SIZE];
    // The ignition is named only on the non-continuous screen, where it decides which monitor
    // names appear under the heading.
    if (results->mode == RESULTS_NON_CONTINUOUS)
        std::snprintf(text, sizeof text, "Unidad %d (encendido por %s)", unit + 1,
                      results->units[unit].compression_ignition ? "compresión" : "chispa");
    else
        std::snprintf(text, sizeof text, "Unidad %d", unit + 1);
    add_text(out, LINE_HEADING, text);
}

void add_continuous(Lines *out, const TestResults *results)
{
    for (int u = 0; u < results->unit_count; ++u) {
        const Readiness &unit = results->units[u];
        add_unit_heading(out, results, u);
        for (int i = 0; i < CONTINUOUS_MONITOR_COUNT; ++i)
            add_monitor(out, continuous_monitor_name(i), unit.continuous[i]);
        ResultLine *mil = add(out, LINE_ROW, unit.mil_on ? TONE_ALERT : TONE_PLAIN);
        put(mil, 0, "Luz MIL");
        put(mil, 1, unit.mil_on ? "Encendida" : "Apagada");
        ResultLine *codes = add(out, LINE_ROW);
        put(codes, 0, "Códigos guardados");
        // code_count is the 0..127 count from byte A of the readiness message.
        std::snprintf(codes->column[1], LINE_TEXT_SIZE, "%d", unit.code_count);
    }
}

bool supports_non_continuous(const Readiness &unit)
{
    for (MonitorState state : unit.non_continuous)
        if (state != MONITOR_NOT_SUPPORTED)
            return true;
    return false;
}

void add_non_continuous_monitors(Lines *out, const TestResults *results)
{
    for (int u = 0; u < results->unit_count; ++u) {
        const Readiness &unit = results->units[u];
        add_unit_heading(out, results, u);
        // A unit with no non-continuous monitor supported gets one dimmed row in place of its
        // list. Reserved bits already read as not supported from decode_readiness.
        if (!supports_non_continuous(unit)) {
            put(add(out, LINE_ROW, TONE_DIM), 0, "No informa monitores no continuos");
            continue;
        }
        for (int bit = 0; bit < NON_CONTINUOUS_MONITOR_COUNT; ++bit) {
            const char *name = non_continuous_monitor_name(bit, unit.compression_ignition);
            if (name != nullptr)
                add_monitor(out, name, unit.non_continuous[bit]);
        }
    }
}

void add_test_columns(Lines *out, const char *limit_titles[2])
{
    ResultLine *line = add(out, LINE_COLUMNS);
    put(line, 0, "Prueba");
    put(line, 1, "Valor");
    put(line, 2, limit_titles[0]);
    put(line, 3, limit_titles[1]);
    put(line, 4, "Resultado");
}

// A test's row: its name and verdict; the caller writes value and limits.
ResultLine *add_test_row(Lines *out, int tid, bool passes)
{
    ResultLine *line = add(out, LINE_ROW, passes ? TONE_PLAIN : TONE_ALERT);
    test_name(tid, line->column[0], LINE_TEXT_SIZE);
    put(line, 4, test_verdict_text(passes));
    return line;
}

// Service 06 on CAN: a heading per monitor, a row per test.
void add_can_tests(Lines *out, const TestResults *results)
{
    static const char *titles[2] = {"Mínimo", "Máximo"};
    // Records share a heading only while they come one after another with the same mid; a mid that
    // comes back after another one gets a second heading and column row.
    int shown_mid = -1;
    for (int r = 0; r < results->record_count; ++r) {
        const TestRecord &record = results->records[r];
        // Only the monitors of this screen's mode are shown; the same filter drives any_test_shown
        // and count_tests.
        if (!mid_belongs_to(results->mode, record.mid))
            continue;
        if (record.mid != shown_mid) {
            char name[TEST_NAME_SIZE];
            monitor_name(record.mid, name, sizeof name);
            add_text(out, LINE_HEADING, name);
            add_test_columns(out, titles);
            shown_mid = record.mid;
        }
        ResultLine *line = add_test_row(out, record.tid, test_record_passes(&record));
        format_test_value(record.uasid, record.value, line->column[1], LINE_TEXT_SIZE);
        format_test_value(record.uasid, record.minimum, line->column[2], LINE_TEXT_SIZE);
        format_test_value(record.uasid, record.maximum, line->column[3], LINE_TEXT_SIZE);
    }
}

// Service 06 in the older layout: the numbers have no standard scaling.
void add_legacy_tests(Lines *out, const TestResults *results)
{
    // The older layout has a single limit, so the second limit column has an empty title and stays
    // empty in every row; column 2 tells whether the limit is a minimum or a maximum.
    static const char *titles[2] = {"Límite", ""};
    if (results->legacy_count > 0) {
        add_text(out, LINE_HEADING, "Pruebas del modo 6 (sin escala normalizada)");
        add_test_columns(out, titles);
    }
    for (int r = 0; r < results->legacy_count; ++r) {
        const LegacyTestRecord &record = results->legacy[r];
        const bool passes = legacy_test_passes(&record);
        ResultLine *line = add(out, LINE_ROW, passes ? TONE_PLAIN : TONE_ALERT);
        // Example: tid 10 and component 17 give "Prueba 0A, componente 11".
        std::snprintf(line->column[0], LINE_TEXT_SIZE, "Prueba %02X, componente %02X", record.tid,
                      record.component);
        std::snprintf(line->column[1], LINE_TEXT_SIZE, "%u", record.value);
        std::snprintf(line->column[2], LINE_TEXT_SIZE, "%s %u", record.limit_is_minimum ? "mín." : "máx.",
                      record.limit);
        put(line, 4, test_verdict_text(passes));
    }
}

void add_oxygen_tests(Lines *out, const TestResults *results)
{
    static const char *titles[2] = {"Mínimo", "Máximo"};
    int shown_sensor = -1;
    for (int r = 0; r < results->oxygen_count; ++r) {
        const OxygenTestResult &result = results->oxygen[r];
        if (result.sensor != shown_sensor) {
            char name[TEST_NAME_SIZE];
            oxygen_sensor_name(result.sensor, name, sizeof name);
            add_text(out, LINE_HEADING, name);
            add_test_columns(out, titles);
            shown_sensor = result.sensor;
        }
        ResultLine *line = add_test_row(out, result.tid, oxygen_test_passes(&result));
        format_oxygen_test_value(result.tid, result.value, line->column[1], LINE_TEXT_SIZE);
        format_oxygen_test_value(result.tid, result.minimum, line->column[2], LINE_TEXT_SIZE);
        format_oxygen_test_value(result.tid, result.maximum, line->column[3], LINE_TEXT_SIZE);
    }
}

// A CAN record counts only when its mid belongs to the screen's mode; any legacy or oxygen record
// counts whatever the mode.
bool any_test_shown(const TestResults *results)
{
    for (int r = 0; r < results->record_count; ++r)
        if (mid_belongs_to(results->mode, results->records[r].mid))
            return true;
    return results->legacy_count > 0 || results->oxygen_count > 0;
}

// The tests of the screen that pass (or fail).
int count_tests(const TestResults *results, bool passing)
{
    int count = 0;
    // Uses the same filter as any_test_shown, so the passing and failing counts together cover
    // exactly the tests the screen lists.
    for (int r = 0; r < results->record_count; ++r)
        count += mid_belongs_to(results->mode, results->records[r].mid) &&
                 test_record_passes(&results->records[r]) == passing;
    for (int r = 0; r < results->legacy_count; ++r)
        count += legacy_test_passes(&results->legacy[r]) == passing;
    for (int r = 0; r < results->oxygen_count; ++r)
        count += oxygen_test_passes(&results->oxygen[r]) == passing;
    return count;
}

} // namespace

int build_result_lines(const TestResults *results, ResultLine *lines, int max_lines)
{
    Lines out = {lines, max_lines, 0};
    if (results == nullptr || lines == nullptr)
        return 0;
    const bool readiness_read = results->unit_count > 0;
    switch (results->mode) {
    case RESULTS_CONTINUOUS:
        add_continuous(&out, results);
        // The note is added only after a read has finished, so a screen that has not been read yet
        // shows no claim about missing data.
        if (!readiness_read && results->read_done)
            add_text(&out, LINE_NOTE, "El vehículo no informa el estado de sus monitores.");
        break;
    case RESULTS_NON_CONTINUOUS:
        add_non_continuous_monitors(&out, results);
        if (!readiness_read && results->read_done)
            add_text(&out, LINE_NOTE, "El vehículo no informa el estado de sus monitores.");
        // Monitor rows, CAN tests and older-layout tests go into one list in that order; the note
        // about service 06 comes last, once neither kind of test is shown.
        add_can_tests(&out, results);
        add_legacy_tests(&out, results);
        if (!any_test_shown(results) && results->read_done)
            add_text(&out, LINE_NOTE, "El vehículo no informa resultados de pruebas a bordo (modo 6).");
        break;
    case RESULTS_OXYGEN:
        add_can_tests(&out, results);
        add_oxygen_tests(&out, results);
        if (!any_test_shown(results) && results->read_done)
            add_text(&out, LINE_NOTE, results->is_can
                                          ? "El vehículo no informa pruebas de los sensores de oxígeno (modo 6)."
                                          : "El vehículo no informa pruebas de los sensores de oxígeno (modo 5).");
        break;
    }
    // Lines dropped for want of room are not counted, so the result is the number of lines
    // actually filled.
    return out.count < max_lines ? out.count : max_lines;
}

void result_status_text(const TestResults *results, bool reading, char *out, std::size_t out_size)
{
    if (out == nullptr || out_size == 0)
        return;
    out[0] = '\0';
    // While a read is running, the status says so whatever the results hold.
    if (reading) {
        std::snprintf(out, out_size, "Leyendo...");
        return;
    }
    if (results == nullptr)
        return;
    Readiness merged;
    // A verdict or MIL summary is shown only when merged_readiness reports readiness.
    const bool readiness_read = merged_readiness(results, &merged);
    if (results->mode == RESULTS_NON_CONTINUOUS && readiness_read) {
        readiness_verdict(&merged, out, out_size);
        return;
    }
    if (results->mode == RESULTS_CONTINUOUS && readiness_read) {
        // Example: "MIL encendida, 2 código(s) guardado(s), 1 pendiente(s)". The stored count
        // comes from the readiness data and the pending count from the results.
        std::snprintf(out, out_size, "MIL %s, %d código(s) guardado(s), %d pendiente(s)",
                      merged.mil_on ? "encendida" : "apagada", merged.code_count, results->pending_count);
        return;
    }
    // Otherwise: a prompt before any read, or a pass/fail tally on the oxygen screen. In every
    // other case out stays empty, as on the non-continuous screen after a read that returned no
    // readiness.
    if (!results->read_done)
        std::snprintf(out, out_size, "Oprima \"Leer\" para leer los resultados del vehículo.");
    else if (results->mode == RESULTS_OXYGEN && any_test_shown(results)) {
        const int passing = count_tests(results, true);
        const int failing = count_tests(results, false);
        std::snprintf(out, out_size, "%d prueba(s): %d pasa(n), %d falla(n)", passing + failing, passing, failing);
    }
}
