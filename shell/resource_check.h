// A structural check of a resource data file before Allegro loads it.
#pragma once

// Walks the file at `path` as an uncompressed Allegro datafile and checks
// that every size and count it holds stays inside the file and inside the
// object it belongs to: object headers, properties, bitmaps, fonts and the
// palette. Allegro's loader trusts these numbers; a truncated or damaged file
// must be refused before it reads them. Returns 0 for a sound file.
int check_resource_file(const char *path);
