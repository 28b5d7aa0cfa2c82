// The processor and operating-system report of the about screen.
#include "info_screens/system_info.h"

#include <climits>
#include <cstdio>
#include <cstring>

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#endif

#include <allegro/internal/aintern.h>

namespace {

// Maps a vendor text to the name shown in the report.
struct VendorRow {
    const char *vendor;
    const char *name;
};

// Searched from the top, so the first matching row wins.
constexpr VendorRow vendor_table[] = {
    {"GenuineIntel", "Intel"},     {"AuthenticAMD", "AMD"},   {"CyrixInstead", "Cyrix"},
    {"CentaurHauls", "Centaur"},   {"NexGenDriven", "NexGen"}, {"GenuineTMx86", "Transmeta"},
    {"RISERISERISE", "Rise"},      {"UMC UMC UMC", "UMC"},
};
// The leading space joins this text straight after "computadora " in the report.
constexpr const char *unknown_vendor_name = " de vendedor desconocido";

// One row covers the families first_family..last_family and, within them,
// the models first_model..last_model.
struct ModelRow {
    const char *vendor;
    // Inclusive family bounds.
    int first_family, last_family;
    // Inclusive model bounds.
    int first_model, last_model;
    const char *name;
};

// As bounds, these let a row match every model, or every family from a starting value upward.
constexpr int ANY_LOW = INT_MIN, ANY_HIGH = INT_MAX;

// The first row that matches vendor, family and model wins. The Intel row with family 15 and ANY
// bounds covers family 15 and above with any model. Each name starts with a space so it follows
// the vendor name directly.
constexpr ModelRow model_table[] = {
    {"GenuineIntel", 4, 4, 0, 0, " 486 DX-25/33"},
    {"GenuineIntel", 4, 4, 1, 1, " 486 DX-50"},
    {"GenuineIntel", 4, 4, 2, 2, " 486 SX"},
    {"GenuineIntel", 4, 4, 3, 3, " 486 DX/2"},
    {"GenuineIntel", 4, 4, 4, 4, " 486 SL"},
    {"GenuineIntel", 4, 4, 5, 5, " 486 SX/2"},
    {"GenuineIntel", 4, 4, 7, 7, " 486 DX/2-WB"},
    {"GenuineIntel", 4, 4, 8, 8, " 486 DX/4"},
    {"GenuineIntel", 4, 4, 9, 9, " 486 DX/4-WB"},
    {"GenuineIntel", 5, 5, 0, 0, " Pentium 60/66 A-step"},
    {"GenuineIntel", 5, 5, 1, 1, " Pentium 60/66"},
    {"GenuineIntel", 5, 5, 2, 2, " Pentium 75 - 200"},
    {"GenuineIntel", 5, 5, 3, 3, " OverDrive PODP5V83"},
    {"GenuineIntel", 5, 5, 4, 4, " Pentium MMX"},
    {"GenuineIntel", 5, 5, 7, 7, " Mobile Pentium 75 - 200"},
    {"GenuineIntel", 5, 5, 8, 8, " Mobile Pentium MMX"},
    {"GenuineIntel", 6, 6, 0, 0, " Pentium Pro A-step"},
    {"GenuineIntel", 6, 6, 1, 1, " Pentium Pro"},
    {"GenuineIntel", 6, 6, 3, 3, " Pentium II (Klamath)"},
    {"GenuineIntel", 6, 6, 5, 5, " Pentium II, Celeron, o Mobile Pentium II"},
    {"GenuineIntel", 6, 6, 6, 6, " Mobile Pentium II o Celeron (Mendocino)"},
    {"GenuineIntel", 6, 6, 7, 7, " Pentium III (Katmai)"},
    {"GenuineIntel", 6, 6, 8, 8, " Pentium III (Coppermine)"},
    {"GenuineIntel", 15, ANY_HIGH, ANY_LOW, ANY_HIGH, " Pentium IV or better"},

    {"AuthenticAMD", 4, 4, 3, 3, " 486 DX/2"},
    {"AuthenticAMD", 4, 4, 7, 7, " 486 DX/2-WB"},
    {"AuthenticAMD", 4, 4, 8, 8, " 486 DX/4"},
    {"AuthenticAMD", 4, 4, 9, 9, " 486 DX/4-WB"},
    {"AuthenticAMD", 4, 4, 14, 14, " Am5x86-WT"},
    {"AuthenticAMD", 4, 4, 15, 15, " Am5x86-WB"},
    {"AuthenticAMD", 5, 5, 0, 0, " K5/SSA5"},
    {"AuthenticAMD", 5, 5, 1, 3, " K5"},
    {"AuthenticAMD", 5, 5, 6, 7, " K6"},
    {"AuthenticAMD", 5, 5, 8, 8, " K6-2"},
    {"AuthenticAMD", 5, 5, 9, 9, " K6-3"},
    {"AuthenticAMD", 5, 5, 13, 13, " K6-2+ or K6-III+"},
    {"AuthenticAMD", 6, 6, 0, 1, " Athlon (25 um)"},
    {"AuthenticAMD", 6, 6, 2, 2, " Athlon (18 um)"},
    {"AuthenticAMD", 6, 6, 3, 3, " Duron"},
    {"AuthenticAMD", 6, 6, 4, 4, " Athlon (Thunderbird)"},
    {"AuthenticAMD", 6, 6, 6, 6, " Athlon (Palamino)"},
    {"AuthenticAMD", 6, 6, 7, 7, " Duron (Morgan)"},

    {"CyrixInstead", 4, 4, ANY_LOW, ANY_HIGH, " MediaGX"},
    {"CyrixInstead", 5, 5, 2, 2, " 6x86/6x86L"},
    {"CyrixInstead", 5, 5, 4, 4, " MediaGX MMX Enhanced"},
    {"CyrixInstead", 6, 6, 0, 0, " m II"},
    {"CyrixInstead", 6, 6, 5, 5, " VIA Cyrix M2 core"},
    {"CyrixInstead", 6, 6, 6, 6, " WinChip C5A"},
    {"CyrixInstead", 6, 6, 7, 7, " WinChip C5B"},

    {"UMC UMC UMC", 4, 4, 1, 1, " U5D"},
    {"UMC UMC UMC", 4, 4, 2, 2, " U5S"},
    {"GenuineTMx86", 5, 5, 0, 0, " Nx586"},
    {"RISERISERISE", 5, 5, 0, 1, " mP6"},
};

struct SystemRow {
    int type;
    const char *name;
};

// Searched in order; the first row with an equal type wins.
constexpr SystemRow system_table[] = {
    {OSTYPE_UNKNOWN, "MSDOS"},         {OSTYPE_WIN3, "Windows 3.x"},
    {OSTYPE_WIN95, "Windows 95"},      {OSTYPE_WIN98, "Windows 98"},
    {OSTYPE_WINME, "Windows ME"},      {OSTYPE_WINNT, "Windows NT"},
    {OSTYPE_WIN2000, "Windows 2000"},  {OSTYPE_WINXP, "Windows XP"},
    {OSTYPE_OS2, "OS/2"},              {OSTYPE_WARP, "OS/2 Warp 3"},
    {OSTYPE_DOSEMU, "Linux DOSEMU"},   {OSTYPE_OPENDOS, "Caldera OpenDOS"},
    {OSTYPE_LINUX, "Linux"},           {OSTYPE_FREEBSD, "Free BSD"},
    {OSTYPE_QNX, "QNX"},               {OSTYPE_UNIX, "Unix"},
    {OSTYPE_BEOS, "BeOS"},             {OSTYPE_MACOS, "Mac OS"},
};
constexpr const char *unknown_system_name = "OS Desconocido";

// Whole-text equality; `vendor` need not be terminated within Allegro's
// vendor buffer.
bool same_vendor(const char *vendor, const char *listed)
{
    // Comparison stops after _AL_CPU_VENDOR_SIZE characters, so an unterminated vendor buffer is
    // never read past that bound.
    return std::strncmp(vendor, listed, _AL_CPU_VENDOR_SIZE) == 0;
}

} // namespace

// Returns a pointer to static text, so the caller never frees it; an unlisted vendor gives
// unknown_vendor_name.
const char *cpu_vendor_name(const char *vendor)
{
    for (const VendorRow &row : vendor_table)
        if (same_vendor(vendor, row.vendor))
            return row.name;
    return unknown_vendor_name;
}

// Returns "" when no row matches, so the %s in the report adds nothing.
const char *cpu_model_name(const char *vendor, int family, int model)
{
    for (const ModelRow &row : model_table)
        if (same_vendor(vendor, row.vendor) && family >= row.first_family &&
            family <= row.last_family && model >= row.first_model && model <= row.last_model)
            return row.name;
    return "";
}

const char *os_type_name(int type)
{
    for (const SystemRow &row : system_table)
        if (row.type == type)
            return row.name;
    return unknown_system_name;
}

void build_system_info_lines(char line1[SYSTEM_INFO_LINE_SIZE], char line2[SYSTEM_INFO_LINE_SIZE])
{
    // Stays empty: the line keeps a place for a second vendor text.
    const char *second = "";
    // Example: GenuineIntel, family 6, model 8 gives "Tienes una computadora Intel Pentium III
    // (Coppermine) (6:8),". snprintf cuts the line at SYSTEM_INFO_LINE_SIZE - 1 characters.
    std::snprintf(line1, SYSTEM_INFO_LINE_SIZE, "Tienes una computadora %s%s%s (%i:%i),",
                  cpu_vendor_name(cpu_vendor), second,
                  cpu_model_name(cpu_vendor, cpu_family, cpu_model), cpu_family, cpu_model);
    std::snprintf(line2, SYSTEM_INFO_LINE_SIZE, "corriendo %s version %i.%i", os_type_name(os_type),
                  os_version, os_revision);
}

// On x86 only, and only when Allegro left cpu_vendor empty. Leaf 0 of cpuid gives the vendor and
// the highest leaf; leaf 1 gives the signature for family and model. On other targets it does
// nothing.
void complete_cpu_detection()
{
#if defined(__i386__) || defined(__x86_64__)
    if (cpu_vendor[0] != '\0')
        return;
    unsigned int highest, ebx, ecx, edx;
    // __get_cpuid returns 0 when the leaf is not available, and then nothing is set.
    if (__get_cpuid(0, &highest, &ebx, &ecx, &edx) == 0)
        return;
    // The vendor text comes in EBX, EDX, ECX order.
    char vendor[13];
    std::memcpy(vendor, &ebx, 4);
    std::memcpy(vendor + 4, &edx, 4);
    std::memcpy(vendor + 8, &ecx, 4);
    vendor[12] = '\0';
    std::snprintf(cpu_vendor, _AL_CPU_VENDOR_SIZE, "%s", vendor);

    unsigned int signature;
    // Without leaf 1, the vendor stays set while cpu_family and cpu_model keep their previous
    // values.
    if (highest < 1 || __get_cpuid(1, &signature, &ebx, &ecx, &edx) == 0)
        return;
    // Family comes from bits 8-11 and model from bits 4-7; bits 20-27 are added to the family only
    // when it is 0xF.
    int family = static_cast<int>((signature >> 8) & 0xF);
    int model = static_cast<int>((signature >> 4) & 0xF);
    if (family == 0xF)
        family += static_cast<int>((signature >> 20) & 0xFF);
    // This test runs after the family addition, so family 15 and above also gets bits 16-19 as the
    // model's high nibble; signature 0x000306A9 gives family 6 and model 0x3A.
    if (family >= 6)
        model += static_cast<int>((signature >> 16) & 0xF) << 4;
    cpu_family = family;
    cpu_model = model;
#endif
}

// The alert opens only when the button reports D_CLOSE; returning D_REDRAWME then keeps the about
// screen open.
int system_info_button_proc(int msg, DIALOG *d, int c)
{
    const int result = d_button_proc(msg, d, c);
    if (result != D_CLOSE)
        return result;

    char line1[SYSTEM_INFO_LINE_SIZE];
    char line2[SYSTEM_INFO_LINE_SIZE];
    build_system_info_lines(line1, line2);
    alert(line1, line2, nullptr, "OK", nullptr, 0, 0);
    return D_REDRAWME;
}
