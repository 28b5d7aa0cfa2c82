// readiness.h - the monitor readiness of one control unit, from its answer
// to "0101", and the verdict a mechanic reads before an emissions check.
//
// Principles
//   * The input is one unit's normalised reply (see reply_message.h). The
//     first message "41 01 A B C D" of exactly six bytes is decoded; anything
//     else (another PID, a negative answer, a cut or longer message) is no
//     data and leaves the result alone.
//   * Byte A: bit 7 the MIL, bits 0-6 the count of stored codes.
//     Byte B: bit 3 compression ignition; bits 0-2 support of the continuous
//     monitors (misfire, fuel system, comprehensive components), bits 4-6 the
//     same three not complete.
//     Byte C: support of the non-continuous monitors, byte D the same bits
//     not complete. Their meaning follows the ignition:
//       bit   spark ignition                    compression ignition
//        0    Catalizador                       Catalizador NMHC
//        1    Catalizador calentado             Postratamiento NOx/SCR
//        2    Sistema EVAP                      (reserved)
//        3    Aire secundario                   Presión de sobrealimentación
//        4    Refrigerante del A/C              (reserved)
//        5    Sensor de oxígeno                 Sensor de gases de escape
//        6    Calentador del sensor de oxígeno  Filtro de partículas (DPF)
//        7    Recirculación de gases (EGR)      Recirculación de gases (EGR/VVT)
//     A reserved bit is never shown: it reads as not supported.
//   * "Not complete" counts only for a supported monitor; an unsupported one
//     is MONITOR_NOT_SUPPORTED whatever its completion bit says.
//   * Names and texts are Latin-1 (the sources are compiled to Latin-1).
#pragma once

#include <cstddef>

enum MonitorState { MONITOR_NOT_SUPPORTED = 0, MONITOR_COMPLETE = 1, MONITOR_INCOMPLETE = 2 };

// The continuous monitors, in the order of their bits in byte B.
enum { CONTINUOUS_MISFIRE = 0, CONTINUOUS_FUEL_SYSTEM = 1, CONTINUOUS_COMPONENTS = 2 };
enum { CONTINUOUS_MONITOR_COUNT = 3, NON_CONTINUOUS_MONITOR_COUNT = 8 };

// Room for every verdict text, NUL included (longer ones end in "...").
enum { READINESS_VERDICT_SIZE = 256 };

struct Readiness {
    bool mil_on;
    int code_count;                                      // 0..127
    bool compression_ignition;
    MonitorState continuous[CONTINUOUS_MONITOR_COUNT];   // by CONTINUOUS_
    MonitorState non_continuous[NON_CONTINUOUS_MONITOR_COUNT]; // by bit of C and D
};

// Decodes one unit's "0101" reply into *out. Returns false, leaving *out
// untouched, when the reply holds no readiness message.
bool decode_readiness(const char *reply, Readiness *out);

// The Spanish name of a continuous monitor (index CONTINUOUS_), or null.
const char *continuous_monitor_name(int index);

// The Spanish name of the non-continuous monitor of bit 0..7 for the given
// ignition, or null for a reserved bit or an index out of range.
const char *non_continuous_monitor_name(int bit, bool compression_ignition);

// The Spanish text of a state: "No soportado", "Completo", "Incompleto".
const char *monitor_state_text(MonitorState state);

// The one-line verdict over every supported monitor, continuous and not:
//   "Listo para verificación"                  all supported ones complete
//   "Falta completar: Catalizador, Sistema EVAP" naming the incomplete ones
//   "No informa monitores"                     none supported
// Written into out (always NUL-terminated when out_size > 0); a list that
// does not fit ends in "...".
void readiness_verdict(const Readiness *readiness, char *out, std::size_t out_size);
