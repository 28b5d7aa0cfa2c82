/*
 * Serialises a list of datafile objects into one big-endian byte stream with the put_u* appenders,
 * writes such a stream to disk, and reads input files whole. encode_datafile gives each object an
 * optional NAME property block followed by its type, two size words and its raw bytes.
 * write_file_atomically writes a sibling ".tmp" file and renames it over the target only after the
 * write and close have both succeeded.
 */
#include "tools/datbuild/datafile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

void put_u8(std::vector<uint8_t> &out, unsigned value)
{
    out.push_back(uint8_t(value & 0xFF));
}

void put_u16(std::vector<uint8_t> &out, unsigned value)
{
    out.push_back(uint8_t((value >> 8) & 0xFF));
    out.push_back(uint8_t(value & 0xFF));
}

void put_u32(std::vector<uint8_t> &out, uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(uint8_t((value >> shift) & 0xFF));
}

std::vector<uint8_t> encode_datafile(const std::vector<DatafileObject> &objects)
{
    std::vector<uint8_t> out;
    put_u32(out, PACKFILE_PLAIN_MAGIC);
    put_u32(out, DATAFILE_MAGIC);
    put_u32(out, uint32_t(objects.size()));
    for (const DatafileObject &object : objects) {
        // An object with an empty name gets no property block at all. The name is written as its
        // length followed by its bytes, with no terminator.
        if (!object.name.empty()) {
            put_u32(out, PROPERTY_MAGIC);
            put_u32(out, PROPERTY_NAME);
            put_u32(out, uint32_t(object.name.size()));
            out.insert(out.end(), object.name.begin(), object.name.end());
        }
        put_u32(out, object.type);
        put_u32(out, uint32_t(object.data.size())); // size in the file
        put_u32(out, uint32_t(object.data.size())); // positive: stored as is
        out.insert(out.end(), object.data.begin(), object.data.end());
    }
    return out;
}

bool write_file_atomically(const std::string &path, const std::vector<uint8_t> &bytes,
                           std::string &error)
{
    // The temporary file sits beside the target, so the rename stays in the same directory.
    const std::string temporary = path + ".tmp";
    FILE *file = std::fopen(temporary.c_str(), "wb");
    if (!file) {
        error = temporary + ": " + std::strerror(errno);
        return false;
    }
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // The close is checked as well, because buffered data may reach the disk only when the file is
    // closed.
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed) {
        error = temporary + ": write failed";
        std::remove(temporary.c_str());
        return false;
    }
    // The temporary file is removed on every failure path. On success it replaces any earlier file
    // at path.
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        error = path + ": " + std::strerror(errno);
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

bool read_whole_file(const std::string &path, std::string &contents)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream buffer;
    buffer << in.rdbuf();
    contents = buffer.str();
    // Returns false only when the file cannot be opened or the read fails badly. An empty file
    // gives true with empty contents.
    return !in.bad();
}
