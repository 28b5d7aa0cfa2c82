// The sensor table, its value formulas and the reading of a row's value from
// a data reply.
#include "live_data/sensor_table.h"

#include <cstdint>
#include <cstdio>

#include "settings/options.h"

namespace {

const int DEGREE_SIGN = 176; // Latin-1 degree sign, printed with "%c"

bool us_units()
{
    return system_of_measurements != MEASURE_METRIC;
}

// The data bytes of a two-byte value: A is the first, B the second.
int byte_a(int v) { return (static_cast<unsigned>(v) >> 8) & 0xFF; }
int byte_b(int v) { return static_cast<unsigned>(v) & 0xFF; }

// The two halves of a four-byte value: A x 256 + B and C x 256 + D.
unsigned high_word(int v) { return static_cast<unsigned>(v) >> 16; }
unsigned low_word(int v) { return static_cast<unsigned>(v) & 0xFFFF; }

} // namespace

// Several formulas compute in 64 bits (or floating point) where a plain int
// product or difference would overflow for the largest values a reply can
// carry; the texts are the same as with int arithmetic wherever that does
// not overflow.

void format_percent(int v, char *out, size_t out_size)
{
    snprintf(out, out_size, "%.1f%%", v * 100.0 / 255);
}

void format_rpm(int v, char *out, size_t out_size)
{
    int rpm = static_cast<int>(v * 0.25);
    snprintf(out, out_size, us_units() ? "%i rpm" : "%i r/min", rpm);
}

void format_speed(int v, char *out, size_t out_size)
{
    if (us_units())
        snprintf(out, out_size, "%i mph", static_cast<int>(v / 1.609));
    else
        snprintf(out, out_size, "%i km/h", v);
}

void format_timing_advance(int v, char *out, size_t out_size)
{
    snprintf(out, out_size, "%.1f%c", (v - 128.0) * 0.5, DEGREE_SIGN);
}

void format_manifold_pressure(int v, char *out, size_t out_size)
{
    if (us_units())
        snprintf(out, out_size, "%.1f in.hg.", v * 0.2953);
    else
        snprintf(out, out_size, "%i kPa", v);
}

void format_air_flow(int v, char *out, size_t out_size)
{
    if (us_units())
        snprintf(out, out_size, "%.1f lb/min", v * 0.00132276);
    else
        snprintf(out, out_size, "%.1f g/s", v * 0.01);
}

// Fuel system 1 status: the first data byte, kept in place (times 256).
void format_fuel_system_1(int v, char *out, size_t out_size)
{
    int status = v & 0xFF00;
    const char *text = nullptr;
    switch (status) {
    case 0x0100: text = "ciclo abierto"; break;
    case 0x0200: text = "ciclo cerrado"; break;
    case 0x0400: text = "ciclo abierto, controlando"; break;
    case 0x0800: text = "ciclo abierto, falla del sistema"; break;
    case 0x1000: text = "ciclo cerrado, falla del sensor de O2"; break;
    }
    if (text)
        snprintf(out, out_size, "%s", text);
    else
        snprintf(out, out_size, "desconocido: %i", status);
}

// Fuel system 2 status: the second data byte.
void format_fuel_system_2(int v, char *out, size_t out_size)
{
    int status = v & 0xFF;
    const char *text = nullptr;
    switch (status) {
    case 0: text = "sin usar"; break;
    case 1: text = "ciclo abierto"; break;
    case 2: text = "ciclo cerrado"; break;
    case 4: text = "ciclo abierto, controlando"; break;
    case 8: text = "ciclo abierto, falla de sistema"; break;
    case 16: text = "circuito cerrado, falla sencor O2"; break;
    }
    if (text)
        snprintf(out, out_size, "%s", text);
    else
        snprintf(out, out_size, "desconocido: %i", status);
}

// One byte: its bank's trim. A second byte in the reply belongs to bank 3 or
// 4 and is not read (the table gives these rows one data byte).
void format_fuel_trim(int v, char *out, size_t out_size)
{
    snprintf(out, out_size, "%.2f%%", (v - 128.0) * 100 * 0.0078125);
}

// Fahrenheit in floating point, truncated: 30 F for A = 39 (-1.8 C).
void format_temperature(int v, char *out, size_t out_size)
{
    if (us_units()) {
        long long f = static_cast<long long>((v - 40.0) * 9 / 5 + 32);
        snprintf(out, out_size, "%lld%c F", f, DEGREE_SIGN);
    } else {
        snprintf(out, out_size, "%lld%c C", v - 40LL, DEGREE_SIGN);
    }
}

// Fahrenheit in integer arithmetic: 31 F for A = 39, one more than
// format_temperature for some readings below 0 C.
void format_ambient_temp(int v, char *out, size_t out_size)
{
    if (us_units()) {
        long long f = (v - 40LL) * 9 / 5 + 32;
        snprintf(out, out_size, "%lld%c F", f, DEGREE_SIGN);
    } else {
        snprintf(out, out_size, "%lld%c C", v - 40LL, DEGREE_SIGN);
    }
}

void format_fuel_pressure(int v, char *out, size_t out_size)
{
    if (us_units()) {
        float psi = static_cast<float>(v * 3.0 * 0.145);
        snprintf(out, out_size, "%.3f psi", psi);
    } else {
        snprintf(out, out_size, "%lld kPaG", v * 3LL);
    }
}

// Exactly one of the three low bits names the air flow's destination.
void format_secondary_air(int v, char *out, size_t out_size)
{
    const char *text;
    switch (v & 7) {
    case 1: text = "upstream of 1st cat. conv."; break;
    case 2: text = "downstream of 1st cat. conv."; break;
    case 4: text = "atmosphere/off"; break;
    default: text = "Not supported"; break;
    }
    snprintf(out, out_size, "%s", text);
}

void format_pto_status(int v, char *out, size_t out_size)
{
    snprintf(out, out_size, "%s", (v & 1) ? "activado" : "no activado");
}

// A: sensor voltage in 5 mV steps; B: short-term fuel trim, 0xFF when the
// sensor is not used for trim.
void format_o2_sensor(int v, char *out, size_t out_size)
{
    double volts = byte_a(v) * 0.005;
    int b = byte_b(v);
    if (b == 0xFF)
        snprintf(out, out_size, "%.3f V", volts);
    else
        snprintf(out, out_size, "%.3f V @ %.2f%% s.t. fuel trim", volts,
                 (b - 128) * 100 * 0.0078125);
}

void format_obd_standard(int v, char *out, size_t out_size)
{
    static const char *const standards[] = {
        nullptr,
        "OBD II (California ARB)",
        "OBD (Federal EPA)",
        "OBD and OBD II",
        "OBD I",
        "Non-compliant",
        "EOBD (Europe)",
        "EOBD and OBD II",
        "EOBD and OBD",
        "EOBD, OBD and OBD II",
        "JOBD (Japan)",
        "JOBD and OBD II",
        "JOBD and EOBD",
        "JOBD, EOBD, and OBD II",
    };
    const int count = static_cast<int>(sizeof standards / sizeof standards[0]);
    if (v >= 1 && v < count)
        snprintf(out, out_size, "%s", standards[v]);
    else
        snprintf(out, out_size, "Desconocido: %i", v);
}

// Seconds as hours:minutes:seconds without leading zeros (3725 is 1:2:5).
void format_run_time(int v, char *out, size_t out_size)
{
    snprintf(out, out_size, "%i:%i:%i", v / 3600, v % 3600 / 60, v % 3600 % 60);
}

void format_distance(int v, char *out, size_t out_size)
{
    if (us_units())
        snprintf(out, out_size, "%i miles", static_cast<int>(v / 1.609));
    else
        snprintf(out, out_size, "%i km", v);
}

void format_rail_pressure_vacuum(int v, char *out, size_t out_size)
{
    float kpa = static_cast<float>(v * 0.079);
    if (us_units())
        snprintf(out, out_size, "%.1f PSI", static_cast<float>(kpa * 0.1450377));
    else
        snprintf(out, out_size, "%.2f kPa", kpa);
}

void format_rail_pressure(int v, char *out, size_t out_size)
{
    if (us_units())
        snprintf(out, out_size, "%.1f PSI", static_cast<float>(v * 10.0 * 0.1450377));
    else
        snprintf(out, out_size, "%lld kPa", v * 10LL);
}

// Wide-range sensor: A, B equivalence ratio; C, D voltage.
void format_wide_o2_voltage(int v, char *out, size_t out_size)
{
    float volts = static_cast<float>(low_word(v) * 0.000122);
    float ratio = static_cast<float>(high_word(v) * 0.0000305);
    snprintf(out, out_size, "%.3f V, Eq. ratio: %.3f", volts, ratio);
}

// Integer percentage, truncated: 1 gives 0%, 255 gives 100%.
void format_egr_command(int v, char *out, size_t out_size)
{
    snprintf(out, out_size, "%lld%%", v * 100LL / 255);
}

void format_egr_error(int v, char *out, size_t out_size)
{
    const char *direction;
    if (v < 128)
        direction = "less than commanded";
    else if (v == 128)
        direction = "no error";
    else
        direction = "more than commanded";
    snprintf(out, out_size, "%.2f%% (%s)", (v - 128.0) / 255 * 100, direction);
}

void format_count(int v, char *out, size_t out_size)
{
    snprintf(out, out_size, "%i", v);
}

// The two data bytes are read as an unsigned 16-bit number (0 to 65535);
// higher bits, which a two-byte reply never carries, are ignored.
void format_evap_pressure(int v, char *out, size_t out_size)
{
    float pa = static_cast<float>((static_cast<unsigned>(v) & 0xFFFF) * 0.25);
    if (us_units())
        snprintf(out, out_size, "%2.3f in. H2O", static_cast<float>(pa / 249.089));
    else
        snprintf(out, out_size, "%4.2f Pa", pa);
}

// Wide-range sensor: A, B equivalence ratio; C, D current offset by 128 mA.
void format_wide_o2_current(int v, char *out, size_t out_size)
{
    float milliamps = static_cast<float>((static_cast<int>(low_word(v)) - 32768) * 0.00390625);
    float ratio = static_cast<float>(high_word(v) * 0.0000305);
    snprintf(out, out_size, "%.3f mA, Eq. ratio: %.3f", milliamps, ratio);
}

// Fahrenheit from the single-precision Celsius value.
void format_catalyst_temp(int v, char *out, size_t out_size)
{
    float celsius = static_cast<float>(v * 0.1 - 40);
    if (us_units())
        snprintf(out, out_size, "%4.1f%c F", celsius * 9.0 / 5 + 32, DEGREE_SIGN);
    else
        snprintf(out, out_size, "%4.1f%c C", celsius, DEGREE_SIGN);
}

void format_module_voltage(int v, char *out, size_t out_size)
{
    snprintf(out, out_size, "%2.3f V", v * 0.001);
}

void format_equivalence_ratio(int v, char *out, size_t out_size)
{
    snprintf(out, out_size, "%1.3f", v * 0.0000305);
}

void format_minutes(int v, char *out, size_t out_size)
{
    snprintf(out, out_size, "%i hrs %i min", v / 60, v % 60);
}

int hex_digit_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

bool extract_sensor_value(const char *reply, int data_bytes, std::uint32_t *value)
{
    if (!reply)
        return false;
    // Skip the echoed mode and PID; a first line shorter than that has no data.
    for (int i = 0; i < 4; i++, reply++) {
        if (*reply == '\0' || *reply == '\t')
            return false;
    }
    // At most four bytes: eight digits always fit in 32 unsigned bits.
    const int digits_wanted = 2 * (data_bytes < 4 ? data_bytes : 4);
    std::uint32_t number = 0;
    int digits = 0;
    for (; digits < digits_wanted; digits++) {
        int d = hex_digit_value(reply[digits]);
        if (d < 0)
            break;
        number = number * 16 + static_cast<std::uint32_t>(d);
    }
    if (digits == 0)
        return false;
    *value = number;
    return true;
}

// Row order matters: the row number keys the on/off state in the options file
// and nine consecutive rows form a screen page. "0103" stands twice: rows 7
// and 8 show the two fuel systems from the same reply. The fuel-trim rows 9 to
// 12 read one byte: a second one is the trim of bank 3 or 4.
// Columns: formula, label, value_text, command, enabled, data_bytes; row number.
SensorEntry sensor_table[] = {
    { format_percent,              "Posición Abs. de estrangulador",  "",    "0111",   1,   1 },   //  0
    { format_rpm,                  "Velocidad motor RPM:",            "",    "010C",   1,   2 },   //  1
    { format_speed,                "Velocidad Vehículo:",             "",    "010D",   1,   1 },   //  2
    { format_percent,              "Valor de carga calculado:",       "",    "0104",   1,   1 },   //  3
    { format_timing_advance,       "Avance de tiempo:",               "",    "010E",   1,   1 },   //  4
    { format_manifold_pressure,    "Presión multiple de admisión:",   "",    "010B",   1,   1 },   //  5
    { format_air_flow,             "Flujo de aire (sensor MAF):",     "",    "0110",   1,   2 },   //  6
    { format_fuel_system_1,        "Estado: sistema de gasolina 1:",  "",    "0103",   1,   2 },   //  7
    { format_fuel_system_2,        "Estado: sistema de gasolina 2:",  "",    "0103",   1,   2 },   //  8
    { format_fuel_trim,            "Short Term Fuel Trim (Bank 1):",  "",    "0106",   1,   1 },   //  9
    { format_fuel_trim,            "Long Term Fuel Trim (Bank 1):",   "",    "0107",   1,   1 },   // 10
    { format_fuel_trim,            "Short Term Fuel Trim (Bank 2):",  "",    "0108",   1,   1 },   // 11
    { format_fuel_trim,            "Long Term Fuel Trim (Bank 2):",   "",    "0109",   1,   1 },   // 12
    { format_temperature,          "Temperatura aire de entrada:",    "",    "010F",   1,   1 },   // 13
    { format_temperature,          "Temperatura de refrigerante:",    "",    "0105",   1,   1 },   // 14
    { format_fuel_pressure,        "Presión combustible(sensor):",    "",    "010A",   1,   1 },   // 15
    { format_secondary_air,        "Estado aire secundario:",         "",    "0112",   1,   1 },   // 16
    { format_pto_status,           "Power Take-Off Status:",          "",    "011E",   1,   1 },   // 17
    { format_o2_sensor,            "Sensor O2 1, Banco 1:",           "",    "0114",   1,   2 },   // 18
    { format_o2_sensor,            "Sensor O2 2, Banco 1:",           "",    "0115",   1,   2 },   // 19
    { format_o2_sensor,            "Sensor O2 3, Banco 1:",           "",    "0116",   1,   2 },   // 20
    { format_o2_sensor,            "Sensor O2 4, Banco 1:",           "",    "0117",   1,   2 },   // 21
    { format_o2_sensor,            "Sensor O2 1, Banco 2:",           "",    "0118",   1,   2 },   // 22
    { format_o2_sensor,            "Sensor O2 2, Banco 2:",           "",    "0119",   1,   2 },   // 23
    { format_o2_sensor,            "Sensor O2 3, Banco 2:",           "",    "011A",   1,   2 },   // 24
    { format_o2_sensor,            "Sensor O2 4, Banco 2:",           "",    "011B",   1,   2 },   // 25
    { format_obd_standard,         "OBD conforms to:",                "",    "011C",   1,   1 },   // 26
    { format_wide_o2_voltage,      "Sensor O2 1, Banco 1 (WR):",      "",    "0124",   1,   4 },   // 27
    { format_wide_o2_voltage,      "Sensor O2 2, Banco 1 (WR):",      "",    "0125",   1,   4 },   // 28
    { format_wide_o2_voltage,      "Sensor O2 3, Banco 1 (WR):",      "",    "0126",   1,   4 },   // 29
    { format_wide_o2_voltage,      "Sensor O2 4, Banco 1 (WR):",      "",    "0127",   1,   4 },   // 30
    { format_wide_o2_voltage,      "Sensor O2 1, Banco 2 (WR):",      "",    "0128",   1,   4 },   // 31
    { format_wide_o2_voltage,      "Sensor O2 2, Banco 2 (WR):",      "",    "0129",   1,   4 },   // 32
    { format_wide_o2_voltage,      "Sensor O2 3, Banco 2 (WR):",      "",    "012A",   1,   4 },   // 33
    { format_wide_o2_voltage,      "Sensor O2 4, Banco 2 (WR):",      "",    "012B",   1,   4 },   // 34
    { format_run_time,             "Tiempo dede en encendido:",       "",    "011F",   1,   2 },   // 35
    { format_rail_pressure_vacuum, "Presión de gas. rel. al vacío:",  "",    "0122",   1,   2 },   // 36
    { format_rail_pressure,        "Presión de gasolina(sensor):",    "",    "0123",   1,   2 },   // 37
    { format_egr_command,          "Comando EGR:",                    "",    "012C",   1,   1 },   // 38
    { format_egr_error,            "EGR Error:",                      "",    "012D",   1,   1 },   // 39
    { format_percent,              "Comando purga del Evaporador:",   "",    "012E",   1,   1 },   // 40
    { format_percent,              "Entrada nivel de gasolina:",      "",    "012F",   1,   1 },   // 41
    { format_count,                "Encendidos desde reset al ECU:",  "",    "0130",   1,   1 },   // 42
    { format_distance,             "Distancia desde reset al ECU:",   "",    "0131",   1,   2 },   // 43
    { format_evap_pressure,        "Presión vapor de sis. de Evap:",  "",    "0132",   1,   2 },   // 44
    { format_wide_o2_current,      "O2 Sensor 1, Bank 1 (WR):",       "",    "0134",   1,   4 },   // 45
    { format_wide_o2_current,      "O2 Sensor 2, Bank 1 (WR):",       "",    "0135",   1,   4 },   // 46
    { format_wide_o2_current,      "O2 Sensor 3, Bank 1 (WR):",       "",    "0136",   1,   4 },   // 47
    { format_wide_o2_current,      "O2 Sensor 4, Bank 1 (WR):",       "",    "0137",   1,   4 },   // 48
    { format_wide_o2_current,      "O2 Sensor 1, Bank 2 (WR):",       "",    "0138",   1,   4 },   // 49
    { format_wide_o2_current,      "O2 Sensor 2, Bank 2 (WR):",       "",    "0139",   1,   4 },   // 50
    { format_wide_o2_current,      "O2 Sensor 3, Bank 2 (WR):",       "",    "013A",   1,   4 },   // 51
    { format_wide_o2_current,      "O2 Sensor 4, Bank 2 (WR):",       "",    "013B",   1,   4 },   // 52
    { format_distance,             "Distancia de activación de MIL:", "",    "0121",   1,   2 },   // 53
    { format_manifold_pressure,    "Presión Barométrica:",            "",    "0133",   1,   1 },   // 54
    { format_catalyst_temp,        "Temperatura CAT, B1S1:",          "",    "013C",   1,   2 },   // 55
    { format_catalyst_temp,        "Temperatura CAT, B2S1:",          "",    "013D",   1,   2 },   // 56
    { format_catalyst_temp,        "Temperatura CAT, B1S2:",          "",    "013E",   1,   2 },   // 57
    { format_catalyst_temp,        "Temperatura CAT, B2S2:",          "",    "013F",   1,   2 },   // 58
    { format_module_voltage,       "Voltaje ECU:",                    "",    "0142",   1,   2 },   // 59
    { format_percent,              "Carga del Motor Absoluta:",       "",    "0143",   1,   2 },   // 60
    { format_equivalence_ratio,    "Commanded Equivalence Ratio:",    "",    "0144",   1,   2 },   // 61
    { format_ambient_temp,         "Temparatura ambiente:",           "",    "0146",   1,   1 },   // 62
    { format_percent,              "Posición Rel. de Estangulador:",  "",    "0145",   1,   1 },   // 63
    { format_percent,              "Posición Abs. del Estrang. B:",   "",    "0147",   1,   1 },   // 64
    { format_percent,              "Posición Abs. del Estrang. C:",   "",    "0148",   1,   1 },   // 65
    { format_percent,              "Posición del acelerador D:",      "",    "0149",   1,   1 },   // 66
    { format_percent,              "Posición del acelerador E:",      "",    "014A",   1,   1 },   // 67
    { format_percent,              "Posición del acelerador F:",      "",    "014B",   1,   1 },   // 68
    { format_percent,              "Cntrl Actuador del Estrang.:",    "",    "014C",   1,   1 },   // 69
    { format_minutes,              "Tiempo de encendido de la MIL:",  "",    "014D",   1,   2 },   // 70
    { format_minutes,              "Tiempo desde el reset del ECU:",  "",    "014E",   1,   2 },   // 71
    { nullptr, "", "", "", 0, 0 }
};
