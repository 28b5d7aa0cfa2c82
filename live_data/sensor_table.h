// The live sensor table: one row per value the sensor screen can show, with
// the mode 1 request that fetches it and the formula that turns the reply's
// data bytes into display text (metric or US units).
#pragma once

#include <cstddef>
#include <cstdint>

enum {
    SENSOR_LABEL_SIZE = 32,      // caption, NUL included
    SENSOR_VALUE_TEXT_SIZE = 64, // value text of a row, NUL included
    SENSOR_COMMAND_SIZE = 8      // request text, NUL included
};

// Writes the display text of a reply value into out (at most out_size bytes,
// always NUL-terminated when out_size > 0). Every text a formula produces for
// any value fits in SENSOR_VALUE_TEXT_SIZE bytes.
typedef void (*SensorFormula)(int value, char *out, size_t out_size);

struct SensorEntry {
    SensorFormula formula;                   // null only in the terminating row
    char label[SENSOR_LABEL_SIZE];           // Latin-1 caption
    char value_text[SENSOR_VALUE_TEXT_SIZE]; // "N/A", "sin monitorear" or the last value
    char command[SENSOR_COMMAND_SIZE];       // "01" and the PID in upper-case hex
    int enabled;                             // non-zero: the row is polled
    int data_bytes;                          // reply data bytes forming the value: 1, 2 or 4
};

// The rows in screen order, ended by a row whose fields are all zero (found
// by its null formula). The row number is the options-file key "sensor%i".
extern SensorEntry sensor_table[];

// Reads a row's value from a normalised data reply (hex digits, lines joined
// by tabs). Only the first line counts; its first four characters (the echoed
// mode and PID) are skipped, then up to 2 x data_bytes hex digits (at most
// eight) are read as one unsigned number, stopping at the first other
// character. Returns false, leaving *value alone, when the first line has no
// hex digit after its first four characters: the row then shows "N/A". The
// reply is not modified.
//
// A formula takes the value as an int of the same 32 bits: a four-byte value
// of 80000000 or more arrives negative, and the four-byte formulas take it
// apart into its unsigned halves A x 256 + B and C x 256 + D.
bool extract_sensor_value(const char *reply, int data_bytes, std::uint32_t *value);

// The value of a hexadecimal digit, either case; -1 for any other character.
int hex_digit_value(char c);

// The value formulas. Those with a unit choice read system_of_measurements at
// each call: MEASURE_METRIC (0) metric, any other value US units.
void format_percent(int v, char *out, size_t out_size);
void format_rpm(int v, char *out, size_t out_size);
void format_speed(int v, char *out, size_t out_size);
void format_timing_advance(int v, char *out, size_t out_size);
void format_manifold_pressure(int v, char *out, size_t out_size);
void format_air_flow(int v, char *out, size_t out_size);
void format_fuel_system_1(int v, char *out, size_t out_size);
void format_fuel_system_2(int v, char *out, size_t out_size);
void format_fuel_trim(int v, char *out, size_t out_size);
void format_temperature(int v, char *out, size_t out_size);
void format_ambient_temp(int v, char *out, size_t out_size);
void format_fuel_pressure(int v, char *out, size_t out_size);
void format_secondary_air(int v, char *out, size_t out_size);
void format_pto_status(int v, char *out, size_t out_size);
void format_o2_sensor(int v, char *out, size_t out_size);
void format_obd_standard(int v, char *out, size_t out_size);
void format_run_time(int v, char *out, size_t out_size);
void format_distance(int v, char *out, size_t out_size);
void format_rail_pressure_vacuum(int v, char *out, size_t out_size);
void format_rail_pressure(int v, char *out, size_t out_size);
void format_wide_o2_voltage(int v, char *out, size_t out_size);
void format_egr_command(int v, char *out, size_t out_size);
void format_egr_error(int v, char *out, size_t out_size);
void format_count(int v, char *out, size_t out_size);
void format_evap_pressure(int v, char *out, size_t out_size);
void format_wide_o2_current(int v, char *out, size_t out_size);
void format_catalyst_temp(int v, char *out, size_t out_size);
void format_module_voltage(int v, char *out, size_t out_size);
void format_equivalence_ratio(int v, char *out, size_t out_size);
void format_minutes(int v, char *out, size_t out_size);
