// A structural check of a data file before Allegro loads or opens it, and
// of the loaded resource file before anything uses it.
#pragma once

#include <cstddef>

#include <allegro.h>

// Kinds of object a data file may hold besides plain data (DATA objects).
enum { DATAFILE_DATA_ONLY = 0, DATAFILE_PICTURES = 1 };

// Walks the file at `path` as an uncompressed Allegro datafile and checks
// that every size and count it holds stays inside the file and inside the
// object it belongs to: object headers, properties, bitmaps, fonts and the
// palette. Allegro's loader and its object lookup trust these numbers; a
// truncated or damaged file must be refused before they read them. Fonts
// must be drawable: every glyph at least 1 and at most 64 pixels high, at most
// 64 pixels wide. `kinds` says whether bitmaps, fonts and palettes may occur.
// Returns 0 for a sound file.
int check_datafile(const char *path, int kinds);
// The same over bytes in memory.
int check_datafile_bytes(const unsigned char *bytes, std::size_t size, int kinds);

// check_datafile for quorvane.dat.
int check_resource_file(const char *path);

// Checks that a loaded resource data file has every object the program
// addresses, each of the kind it is used as. Returns 0 when it does.
int check_resource_data(const DATAFILE *data);
