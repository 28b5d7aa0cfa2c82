// Readiness of the monitors from "0101" and the verdict over them.
#include "test_results/readiness.h"

#include <cstdio>
#include <cstring>

#include "test_results/reply_message.h"

namespace {

// Indexed by the monitor's bit in byte B, so entry i goes with support bit 1 << i and not-complete
// bit 0x10 << i.
constexpr const char *continuous_names[CONTINUOUS_MONITOR_COUNT] = {
    "Falla de encendido",
    "Sistema de combustible",
    "Componentes integrales",
};

// Non-continuous monitors by bit of bytes C and D; null for a reserved bit.
// Columns: spark ignition, compression ignition.
constexpr const char *non_continuous_names[NON_CONTINUOUS_MONITOR_COUNT][2] = {
    { "Catalizador",                       "Catalizador NMHC" },                  // 0
    { "Catalizador calentado",             "Postratamiento NOx/SCR" },            // 1
    { "Sistema EVAP",                      nullptr },                             // 2
    { "Aire secundario",                   "Presión de sobrealimentación" },      // 3
    { "Refrigerante del A/C",              nullptr },                             // 4
    { "Sensor de oxígeno",                 "Sensor de gases de escape" },         // 5
    { "Calentador del sensor de oxígeno",  "Filtro de partículas (DPF)" },        // 6
    { "Recirculación de gases (EGR)",      "Recirculación de gases (EGR/VVT)" },  // 7
};

// Both arguments are masked bits tested only for zero, so a not-complete bit set on an unsupported
// monitor still gives MONITOR_NOT_SUPPORTED.
MonitorState state_of(int supported, int not_complete)
{
    if (!supported)
        return MONITOR_NOT_SUPPORTED;
    return not_complete ? MONITOR_INCOMPLETE : MONITOR_COMPLETE;
}

// Appends `text` to the verdict being written; false once it no longer fits.
bool append(char *out, std::size_t out_size, std::size_t *used, const char *text)
{
    std::size_t length = std::strlen(text);
    // The + 1 keeps room for the NUL, which memcpy copies along with the text, so out stays
    // terminated after every call; a failed append leaves both out and *used as they were.
    if (*used + length + 1 > out_size)
        return false;
    std::memcpy(out + *used, text, length + 1);
    *used += length;
    return true;
}

} // namespace

bool decode_readiness(const char *reply, Readiness *out)
{
    const char *cursor = reply;
    unsigned char bytes[8];
    bool complete = false;
    int length;
    // Messages are tried in order until the first one that arrived whole, has exactly six bytes
    // and begins 41 01. With an eight-byte buffer, a longer message is stored cut and marked
    // incomplete, so it is skipped like a negative answer or another PID.
    while ((length = next_reply_message(&cursor, bytes, sizeof bytes, &complete)) >= 0) {
        if (!complete || length != 6 || bytes[0] != 0x41 || bytes[1] != 0x01)
            continue;
        const int a = bytes[2], b = bytes[3], c = bytes[4], d = bytes[5];
        Readiness r;
        r.mil_on = (a & 0x80) != 0;
        r.code_count = a & 0x7F;
        r.compression_ignition = (b & 0x08) != 0;
        for (int i = 0; i < CONTINUOUS_MONITOR_COUNT; ++i)
            r.continuous[i] = state_of(b & (1 << i), b & (0x10 << i));
        for (int bit = 0; bit < NON_CONTINUOUS_MONITOR_COUNT; ++bit) {
            // A bit reserved for this ignition reads as not supported whatever C and D say, so the
            // verdict and the screens never count it.
            bool named = non_continuous_monitor_name(bit, r.compression_ignition) != nullptr;
            r.non_continuous[bit] = named ? state_of(c & (1 << bit), d & (1 << bit))
                                          : MONITOR_NOT_SUPPORTED;
        }
        *out = r;
        return true;
    }
    return false;
}

const char *continuous_monitor_name(int index)
{
    if (index < 0 || index >= CONTINUOUS_MONITOR_COUNT)
        return nullptr;
    return continuous_names[index];
}

const char *non_continuous_monitor_name(int bit, bool compression_ignition)
{
    if (bit < 0 || bit >= NON_CONTINUOUS_MONITOR_COUNT)
        return nullptr;
    return non_continuous_names[bit][compression_ignition ? 1 : 0];
}

const char *monitor_state_text(MonitorState state)
{
    switch (state) {
    case MONITOR_COMPLETE:
        return "Completo";
    case MONITOR_INCOMPLETE:
        return "Incompleto";
    default:
        return "No soportado";
    }
}

void readiness_verdict(const Readiness *readiness, char *out, std::size_t out_size)
{
    if (out == nullptr || out_size == 0)
        return;
    out[0] = '\0';
    if (readiness == nullptr)
        return;

    // Every monitor in screen order: the continuous ones, then bits 0-7.
    const char *incomplete[CONTINUOUS_MONITOR_COUNT + NON_CONTINUOUS_MONITOR_COUNT];
    int incomplete_count = 0;
    int supported_count = 0;
    for (int i = 0; i < CONTINUOUS_MONITOR_COUNT; ++i) {
        supported_count += readiness->continuous[i] != MONITOR_NOT_SUPPORTED;
        if (readiness->continuous[i] == MONITOR_INCOMPLETE)
            incomplete[incomplete_count++] = continuous_monitor_name(i);
    }
    for (int bit = 0; bit < NON_CONTINUOUS_MONITOR_COUNT; ++bit) {
        const char *name = non_continuous_monitor_name(bit, readiness->compression_ignition);
        if (name == nullptr)
            continue;
        supported_count += readiness->non_continuous[bit] != MONITOR_NOT_SUPPORTED;
        if (readiness->non_continuous[bit] == MONITOR_INCOMPLETE)
            incomplete[incomplete_count++] = name;
    }

    if (supported_count == 0) {
        std::snprintf(out, out_size, "%s", "No informa monitores");
        return;
    }
    if (incomplete_count == 0) {
        std::snprintf(out, out_size, "%s", "Listo para verificación");
        return;
    }

    // Room is kept for "..." after each name, so a cut list can always say so.
    static const char ellipsis[] = "...";
    std::size_t used = 0;
    // The prefix is written within out_size less three, so "..." can still follow it. When even
    // the prefix fails, or out_size is 4 or less, out holds only as much of "..." as fits.
    if (out_size <= sizeof ellipsis || !append(out, out_size - (sizeof ellipsis - 1), &used, "Falta completar: ")) {
        std::snprintf(out, out_size, "%s", ellipsis);
        return;
    }
    for (int i = 0; i < incomplete_count; ++i) {
        // Example: with out_size 30, the prefix and names may fill at most 26 characters plus the
        // NUL. When the next separator or name does not fit, nothing of it is written, and the
        // last append uses the full size to put "..." into the three bytes held back.
        std::size_t room = out_size - (sizeof ellipsis - 1);
        if ((i > 0 && !append(out, room, &used, ", ")) || !append(out, room, &used, incomplete[i])) {
            append(out, out_size, &used, ellipsis);
            return;
        }
    }
}
