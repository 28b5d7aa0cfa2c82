// The computer report's two lines, built from Allegro's detection globals as
// each test sets them, and the processor facts filled in where Allegro
// leaves them empty.
#include <gtest/gtest.h>

#include <allegro.h>
#include <allegro/internal/aintern.h>

#include <array>
#include <climits>
#include <cstdio>
#include <string>

#include "info_screens/system_info.h"
#include "support/cpuinfo.h"

namespace {

// Sets the globals for one test and puts Allegro's values back afterwards.
class DetectionGlobals : public ::testing::Test {
protected:
    // Keeps a bounded copy of the vendor string and the five numbers, so TearDown can restore them
    // whatever a test sets.
    void SetUp() override
    {
        std::snprintf(saved_vendor_, sizeof saved_vendor_, "%s", cpu_vendor);
        saved_ = {cpu_family, cpu_model, os_type, os_version, os_revision};
    }
    // Restores the numbers in the order they were saved: family, model, type, version, revision.
    void TearDown() override
    {
        std::snprintf(cpu_vendor, _AL_CPU_VENDOR_SIZE, "%s", saved_vendor_);
        cpu_family = saved_[0];
        cpu_model = saved_[1];
        os_type = saved_[2];
        os_version = saved_[3];
        os_revision = saved_[4];
    }
    // The vendor is copied with its terminator into Allegro's buffer, cut to _AL_CPU_VENDOR_SIZE -
    // 1 characters.
    static void set_cpu(const char *vendor, int family, int model)
    {
        std::snprintf(cpu_vendor, _AL_CPU_VENDOR_SIZE, "%s", vendor);
        cpu_family = family;
        cpu_model = model;
    }
    static void set_os(int type, int version, int revision)
    {
        os_type = type;
        os_version = version;
        os_revision = revision;
    }
    // Builds both lines from the globals as they are at this call and keeps the first; line2 keeps
    // the second the same way.
    static std::string line1()
    {
        // Both buffers get the size SYSTEM_INFO_LINE_SIZE, because build_system_info_lines fills
        // both.
        char first[SYSTEM_INFO_LINE_SIZE], second[SYSTEM_INFO_LINE_SIZE];
        build_system_info_lines(first, second);
        return first;
    }
    static std::string line2()
    {
        char first[SYSTEM_INFO_LINE_SIZE], second[SYSTEM_INFO_LINE_SIZE];
        build_system_info_lines(first, second);
        return second;
    }

private:
    char saved_vendor_[_AL_CPU_VENDOR_SIZE] = {};
    // Family, model, OS type, version, revision.
    std::array<int, 5> saved_{};
};

struct CpuCase {
    const char *vendor;
    int family, model;
    const char *line1;
};

using ProcessorLine = DetectionGlobals;

TEST_F(ProcessorLine, NamesTheVendorAndTheModel)
{
    // The vendor must match exactly: a trailing space, a missing letter or lower case all give an
    // empty name followed by " de vendedor desconocido", hence the two spaces. A model name
    // appears only for the listed vendor, family and model; otherwise the line keeps just the
    // vendor. Intel of family 15 and above is "Pentium IV or better", even at INT_MAX.
    const CpuCase cases[] = {
        // Every vendor of the table, in a family none of them lists.
        {"GenuineIntel", 3, 0, "Tienes una computadora Intel (3:0),"},
        {"AuthenticAMD", 3, 0, "Tienes una computadora AMD (3:0),"},
        {"CyrixInstead", 3, 0, "Tienes una computadora Cyrix (3:0),"},
        {"CentaurHauls", 3, 0, "Tienes una computadora Centaur (3:0),"},
        {"NexGenDriven", 3, 0, "Tienes una computadora NexGen (3:0),"},
        {"GenuineTMx86", 3, 0, "Tienes una computadora Transmeta (3:0),"},
        {"RISERISERISE", 3, 0, "Tienes una computadora Rise (3:0),"},
        {"UMC UMC UMC", 3, 0, "Tienes una computadora UMC (3:0),"},
        // Near misses and the unknown: no model name even where the real
        // vendor would have one.
        {"GenuineIntel ", 6, 8, "Tienes una computadora  de vendedor desconocido (6:8),"},
        {"GenuineInte", 6, 8, "Tienes una computadora  de vendedor desconocido (6:8),"},
        {"genuineintel", 6, 8, "Tienes una computadora  de vendedor desconocido (6:8),"},
        {"", 4, 0, "Tienes una computadora  de vendedor desconocido (4:0),"},
        // Intel.
        {"GenuineIntel", 6, 8, "Tienes una computadora Intel Pentium III (Coppermine) (6:8),"},
        {"GenuineIntel", 6, 5, "Tienes una computadora Intel Pentium II, Celeron, o Mobile Pentium II (6:5),"},
        {"GenuineIntel", 4, 9, "Tienes una computadora Intel 486 DX/4-WB (4:9),"},
        {"GenuineIntel", 4, 6, "Tienes una computadora Intel (4:6),"},
        {"GenuineIntel", 6, 2, "Tienes una computadora Intel (6:2),"},
        {"GenuineIntel", 6, 4, "Tienes una computadora Intel (6:4),"},
        {"GenuineIntel", 6, 167, "Tienes una computadora Intel (6:167),"},
        {"GenuineIntel", 7, 0, "Tienes una computadora Intel (7:0),"},
        {"GenuineIntel", 10, 1, "Tienes una computadora Intel (10:1),"},
        {"GenuineIntel", 14, 8, "Tienes una computadora Intel (14:8),"},
        {"GenuineIntel", 15, 0, "Tienes una computadora Intel Pentium IV or better (15:0),"},
        {"GenuineIntel", 15, 6, "Tienes una computadora Intel Pentium IV or better (15:6),"},
        {"GenuineIntel", 19, 1, "Tienes una computadora Intel Pentium IV or better (19:1),"},
        // AMD.
        {"AuthenticAMD", 4, 0, "Tienes una computadora AMD (4:0),"},
        {"AuthenticAMD", 4, 2, "Tienes una computadora AMD (4:2),"},
        {"AuthenticAMD", 4, 10, "Tienes una computadora AMD (4:10),"},
        {"AuthenticAMD", 4, 13, "Tienes una computadora AMD (4:13),"},
        {"AuthenticAMD", 4, 15, "Tienes una computadora AMD Am5x86-WB (4:15),"},
        {"AuthenticAMD", 5, 1, "Tienes una computadora AMD K5 (5:1),"},
        {"AuthenticAMD", 5, 3, "Tienes una computadora AMD K5 (5:3),"},
        {"AuthenticAMD", 5, 4, "Tienes una computadora AMD (5:4),"},
        {"AuthenticAMD", 5, 7, "Tienes una computadora AMD K6 (5:7),"},
        {"AuthenticAMD", 6, 1, "Tienes una computadora AMD Athlon (25 um) (6:1),"},
        {"AuthenticAMD", 6, 5, "Tienes una computadora AMD (6:5),"},
        {"AuthenticAMD", 15, 0, "Tienes una computadora AMD (15:0),"},
        {"AuthenticAMD", 25, 33, "Tienes una computadora AMD (25:33),"},
        // Cyrix: every model of family 4.
        {"CyrixInstead", 4, 0, "Tienes una computadora Cyrix MediaGX (4:0),"},
        {"CyrixInstead", 4, 9, "Tienes una computadora Cyrix MediaGX (4:9),"},
        {"CyrixInstead", 5, 4, "Tienes una computadora Cyrix MediaGX MMX Enhanced (5:4),"},
        {"CyrixInstead", 6, 7, "Tienes una computadora Cyrix WinChip C5B (6:7),"},
        // The smaller vendors; Nx586 belongs to Transmeta's text, not NexGen's.
        {"UMC UMC UMC", 4, 2, "Tienes una computadora UMC U5S (4:2),"},
        {"GenuineTMx86", 5, 0, "Tienes una computadora Transmeta Nx586 (5:0),"},
        {"NexGenDriven", 5, 0, "Tienes una computadora NexGen (5:0),"},
        {"RISERISERISE", 5, 1, "Tienes una computadora Rise mP6 (5:1),"},
        {"CentaurHauls", 5, 4, "Tienes una computadora Centaur (5:4),"},
        // Extreme numbers still fit the line.
        {"GenuineIntel", INT_MAX, INT_MIN,
         "Tienes una computadora Intel Pentium IV or better (2147483647:-2147483648),"},
    };
    // The message puts the vendor in quotes, so a trailing space can be seen.
    for (const CpuCase &c : cases) {
        set_cpu(c.vendor, c.family, c.model);
        EXPECT_EQ(line1(), c.line1) << '"' << c.vendor << "\" " << c.family << ':' << c.model;
    }
}

struct OsCase {
    int type, version, revision;
    const char *line2;
};

using SystemLine = DetectionGlobals;

TEST_F(SystemLine, NamesTheSystemAndItsVersion)
{
    // OSTYPE_UNKNOWN reads as MSDOS, and unlisted codes read as "OS Desconocido". Version and
    // revision are printed as plain integers joined by a dot: 7 and 10 give "7.10", 4 and 0 give
    // "4.0", and -1 and -1 give "-1.-1".
    const OsCase cases[] = {
        {OSTYPE_LINUX, 6, 18, "corriendo Linux version 6.18"},
        {OSTYPE_LINUX, 2, 6, "corriendo Linux version 2.6"},
        {OSTYPE_UNKNOWN, 7, 10, "corriendo MSDOS version 7.10"},
        {OSTYPE_WIN95, 4, 0, "corriendo Windows 95 version 4.0"},
        {OSTYPE_WINXP, 5, 1, "corriendo Windows XP version 5.1"},
        {OSTYPE_WARP, 3, 0, "corriendo OS/2 Warp 3 version 3.0"},
        {OSTYPE_DOSEMU, 1, 4, "corriendo Linux DOSEMU version 1.4"},
        {OSTYPE_OPENDOS, 7, 2, "corriendo Caldera OpenDOS version 7.2"},
        {OSTYPE_FREEBSD, 14, 1, "corriendo Free BSD version 14.1"},
        {OSTYPE_MACOS, 9, 2, "corriendo Mac OS version 9.2"},
        {OSTYPE_UNIX, -1, -1, "corriendo Unix version -1.-1"},
        // Codes Allegro has that the report does not list.
        {OSTYPE_WINVISTA, 6, 0, "corriendo OS Desconocido version 6.0"},
        {OSTYPE_MACOSX, 10, 4, "corriendo OS Desconocido version 10.4"},
        {AL_ID('T', 'U', 'X', 'X'), 6, 18, "corriendo OS Desconocido version 6.18"},
        {1, -1, -1, "corriendo OS Desconocido version -1.-1"},
    };
    for (const OsCase &c : cases) {
        set_os(c.type, c.version, c.revision);
        EXPECT_EQ(line2(), c.line2) << c.line2;
    }
}

TEST_F(SystemLine, RebuiltFromTheGlobalsOnEveryCall)
{
    set_cpu("AuthenticAMD", 5, 8);
    set_os(OSTYPE_LINUX, 6, 1);
    EXPECT_EQ(line1(), "Tienes una computadora AMD K6-2 (5:8),");
    set_cpu("GenuineIntel", 4, 3);
    set_os(OSTYPE_QNX, 6, 5);
    EXPECT_EQ(line1(), "Tienes una computadora Intel 486 DX/2 (4:3),");
    EXPECT_EQ(line2(), "corriendo QNX version 6.5");
}

using CpuDetection = DetectionGlobals;

// An empty vendor with family and model at zero is filled in with the values that /proc/cpuinfo
// reports. The test is skipped when that file has no vendor_id, or when the machine is not x86.
TEST_F(CpuDetection, FillsWhatAllegroLeftEmptyAsTheKernelReportsIt)
{
#if defined(__i386__) || defined(__x86_64__)
    const std::string vendor = cpuinfo("vendor_id");
    if (vendor.empty())
        GTEST_SKIP() << "no /proc/cpuinfo";
    set_cpu("", 0, 0);
    complete_cpu_detection();
    EXPECT_EQ(std::string(cpu_vendor), vendor);
    EXPECT_EQ(std::to_string(cpu_family), cpuinfo("cpu family"));
    EXPECT_EQ(std::to_string(cpu_model), cpuinfo("model"));
#else
    GTEST_SKIP() << "CPUID is an x86 instruction";
#endif
}

// A vendor that is already set is left as it is, together with its family and model, so Cyrix 5:2
// still reads as 6x86/6x86L.
TEST_F(CpuDetection, KeepsWhatAllegroDetected)
{
    set_cpu("CyrixInstead", 5, 2);
    complete_cpu_detection();
    EXPECT_EQ(line1(), "Tienes una computadora Cyrix 6x86/6x86L (5:2),");
}

} // namespace
