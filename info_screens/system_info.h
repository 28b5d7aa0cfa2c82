// The "&Computadora" report: the processor and operating system that
// Allegro detected, in two Spanish lines.
#pragma once

#include <allegro.h>

enum { SYSTEM_INFO_LINE_SIZE = 96 };

// Vendor name for a CPUID vendor text: whole-text match, else
// " de vendedor desconocido".
const char *cpu_vendor_name(const char *vendor);
// Model name (with its leading blank) for a vendor text, family and model;
// "" when the combination is not listed.
const char *cpu_model_name(const char *vendor, int family, int model);
// System name for an Allegro os_type code; "OS Desconocido" when not listed.
const char *os_type_name(int type);

// Both report lines, from cpu_vendor, cpu_family, cpu_model, os_type,
// os_version and os_revision.
void build_system_info_lines(char line1[SYSTEM_INFO_LINE_SIZE], char line2[SYSTEM_INFO_LINE_SIZE]);

// Allegro 4.4 leaves cpu_vendor empty and cpu_family / cpu_model at 0 on
// x86-64 Linux. When the vendor is empty, fills the three from the CPUID
// instruction, family and model as the kernel reports them (extended family
// and model added in). Does nothing on other processors or when Allegro
// detected a vendor.
void complete_cpu_detection();

// The "&Computadora" button: on a press, an alert with the two lines.
int system_info_button_proc(int msg, DIALOG *d, int c);
