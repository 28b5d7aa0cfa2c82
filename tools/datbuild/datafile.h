// Writer for Allegro 4 datafiles: an uncompressed packfile ("slh." magic)
// holding the "ALL." root list, every object with a NAME property.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

constexpr uint32_t dat_id(char a, char b, char c, char d)
{
    return (uint32_t(uint8_t(a)) << 24) | (uint32_t(uint8_t(b)) << 16) |
           (uint32_t(uint8_t(c)) << 8) | uint32_t(uint8_t(d));
}

constexpr uint32_t PACKFILE_PLAIN_MAGIC = 0x736C682Eu; // "slh."
constexpr uint32_t DATAFILE_MAGIC = dat_id('A', 'L', 'L', '.');
constexpr uint32_t PROPERTY_MAGIC = dat_id('p', 'r', 'o', 'p');
constexpr uint32_t PROPERTY_NAME = dat_id('N', 'A', 'M', 'E');
constexpr uint32_t OBJECT_DATA = dat_id('D', 'A', 'T', 'A');
constexpr uint32_t OBJECT_FONT = dat_id('F', 'O', 'N', 'T');
constexpr uint32_t OBJECT_BITMAP = dat_id('B', 'M', 'P', ' ');
constexpr uint32_t OBJECT_PALETTE = dat_id('P', 'A', 'L', ' ');

struct DatafileObject {
    uint32_t type = OBJECT_DATA;
    std::string name;               // ASCII; stored as the NAME property
    std::vector<uint8_t> data;      // the object's contents, uncompressed
};

// Big-endian appenders used by the object encoders.
void put_u8(std::vector<uint8_t> &out, unsigned value);
void put_u16(std::vector<uint8_t> &out, unsigned value);
void put_u32(std::vector<uint8_t> &out, uint32_t value);

// The whole file: packfile magic, datafile magic, count, objects in order.
std::vector<uint8_t> encode_datafile(const std::vector<DatafileObject> &objects);

// Writes through a temporary file renamed into place, so that a failed run
// never leaves a half-written file that looks up to date.
bool write_file_atomically(const std::string &path, const std::vector<uint8_t> &bytes,
                           std::string &error);

bool read_whole_file(const std::string &path, std::string &contents);
