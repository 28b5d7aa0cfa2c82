/*
 * Builds fixtures for the trouble-code tests. write_test_datafile lays out the bytes of an
 * uncompressed Allegro datafile in memory and writes them in one go. reply_for_codes and
 * can_reply_for_codes turn codes such as "P0125" into the hex text an interface would send back,
 * using code_digits and hex_byte. main registers a global environment that installs Allegro's
 * system layer before any test runs.
 */
#include "code_test_support.h"

#include <allegro.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace {

// Appends the low 32 bits big-endian, most significant byte first: 0x01020304 gives the bytes 01
// 02 03 04.
void put_32(std::string &out, unsigned long value)
{
    out += static_cast<char>((value >> 24) & 0xFF);
    out += static_cast<char>((value >> 16) & 0xFF);
    out += static_cast<char>((value >> 8) & 0xFF);
    out += static_cast<char>(value & 0xFF);
}

// Copies exactly four characters with no length check, so every caller passes a four-letter
// literal.
void put_id(std::string &out, const char *id) { out.append(id, 4); }

}  // namespace

// Layout: magic, the "ALL." type, the object count, then for each object a "prop" NAME property
// with its length and text, then the DATA chunk id with its size written twice (stored and
// unpacked length, equal because nothing is packed) and the raw bytes. Names are written as given,
// with no check for duplicates.
void write_test_datafile(const std::string &file_name,
                         const std::vector<std::pair<std::string, std::string>> &objects)
{
    std::string out;
    put_32(out, F_NOPACK_MAGIC);
    put_id(out, "ALL.");
    put_32(out, objects.size());
    for (const auto &[name, data] : objects) {
        put_id(out, "prop");
        put_id(out, "NAME");
        put_32(out, name.size());
        out += name;
        put_id(out, "DATA");
        put_32(out, data.size());
        put_32(out, data.size());
        out += data;
    }
    std::ofstream file(file_name, std::ios::binary);
    file.write(out.data(), static_cast<std::streamsize>(out.size()));
    // Covers both a file that could not be opened and a short write.
    if (!file)
        throw std::runtime_error("cannot write " + file_name);
}

namespace {

// "P0125" -> "0125": letter and first digit in the top four bits.
std::string code_digits(const std::string &code)
{
    // Precondition: code[0] is one of P, C, B, U and code[1] is '0' to '3'. high packs the letter
    // index (P 0, C 1, B 2, U 3) times four plus the digit, so "U0101" gives 3*4+0 = 12 and
    // returns "C101".
    int letter = static_cast<int>(strchr("PCBU", code[0]) - "PCBU");
    int high = letter * 4 + (code[1] - '0');
    return std::string(1, "0123456789ABCDEF"[high]) + code.substr(2, 3);
}

std::string hex_byte(int value)
{
    const char *digits = "0123456789ABCDEF";
    // Two uppercase hex digits of the low byte, e.g. 200 -> "C8".
    return {digits[(value >> 4) & 15], digits[value & 15]};
}

}  // namespace

std::string reply_for_codes(const std::vector<std::string> &codes)
{
    std::string reply;
    // Four codes give "43" plus three codes, then "\t43", the fourth code and "00000000". An empty
    // list returns "".
    for (size_t i = 0; i < codes.size(); i += 3) {
        reply += i == 0 ? "43" : "\t43";
        for (size_t k = i; k < i + 3; ++k)
            reply += k < codes.size() ? code_digits(codes[k]) : "0000";
    }
    return reply;
}

std::string can_reply_for_codes(const std::vector<std::string> &codes)
{
    // The count byte keeps only its low eight bits, then four hex digits follow for each code.
    std::string bytes = "43" + hex_byte(static_cast<int>(codes.size()));
    for (const std::string &code : codes)
        bytes += code_digits(code);
    // Two codes make 1+1+4 = 6 bytes and stay on one line. Three codes make 8 bytes, so they take
    // the multi-frame path.
    size_t length = bytes.size() / 2;
    if (length <= 7)
        return bytes;
    // A first frame carries six bytes, every following frame seven.
    std::string reply = hex_byte(static_cast<int>(length >> 8)).substr(1) +
                        hex_byte(static_cast<int>(length & 0xFF));
    int frame = 0;
    // The frame digit wraps after F, and the last frame holds whatever is left, unpadded. With 8
    // bytes (16 characters) the header is "008", frame "0:" takes 12 characters and frame "1:" the
    // last 4.
    for (size_t at = 0; at < bytes.size(); ++frame) {
        size_t take = frame == 0 ? 12 : 14;
        reply += "\t" + std::string(1, "0123456789ABCDEF"[frame % 16]) + ":" + bytes.substr(at, take);
        at += take;
    }
    return reply;
}

// The packfile functions need Allegro's system layer, but not a display.
class AllegroEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        // Any nonzero return fails the environment's set-up, and with it the whole run.
        ASSERT_EQ(install_allegro(SYSTEM_NONE, &errno, atexit), 0);
    }
};

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new AllegroEnvironment);
    // gtest owns the environment passed to AddGlobalTestEnvironment and deletes it at exit.
    return RUN_ALL_TESTS();
}
