// The sensor values obdsim sent, read back from its transcript by a decoder
// of its own: one-line answers ("41 0C 1A F8"), ISO-TP answers with headers
// off ("00E", "0: 41 11 23 0C 10 47", "1: ..."), several PIDs in one answer,
// two units' frames interleaved.
#pragma once

#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace transcript_values {

// Data bytes of the mode 01 PIDs the tests ask.
inline int pid_size(int pid)
{
    static const std::map<int, int> sizes = {
        {0x03, 2}, {0x04, 1}, {0x05, 1}, {0x06, 1}, {0x07, 1}, {0x08, 1}, {0x09, 1}, {0x0A, 1},
        {0x0B, 1}, {0x0C, 2}, {0x0D, 1}, {0x0E, 1}, {0x0F, 1}, {0x10, 2}, {0x11, 1}, {0x12, 1},
        {0x1C, 1}, {0x1E, 1}, {0x24, 4}, {0x25, 4}, {0x26, 4}, {0x27, 4}, {0x28, 4}, {0x29, 4},
        {0x2A, 4}, {0x2B, 4}};
    auto it = sizes.find(pid);
    return it == sizes.end() ? 0 : it->second;
}

struct Value {
    int pid;
    std::vector<int> data;
};

inline std::vector<int> hex_bytes(const std::string &text)
{
    std::istringstream in(text);
    std::vector<int> bytes;
    std::string byte;
    while (in >> byte)
        bytes.push_back(std::stoi(byte, nullptr, 16));
    return bytes;
}

// One line of obdsim's transcript: '<' what the program sent, '>' a reply line.
struct TranscriptLine {
    char direction;
    std::string text;
};

inline std::vector<TranscriptLine> transcript_lines(const std::string &transcript)
{
    std::vector<TranscriptLine> lines;
    std::istringstream in(transcript);
    std::string line;
    while (std::getline(in, line)) {
        size_t space = line.find(' ');
        if (space == std::string::npos || space + 2 >= line.size())
            continue;
        lines.push_back({line[space + 1], line.substr(space + 3)});
    }
    return lines;
}

// Every PID value of every answer, in the order the answers completed.
inline std::vector<Value> sent_values(const std::string &transcript)
{
    struct Open {
        std::vector<int> bytes;
        int size;
        int next;
    };
    std::vector<Value> values;
    std::vector<Open> open;
    auto take = [&](const std::vector<int> &m) {
        if (m.size() < 2 || m[0] != 0x41)
            return;
        for (size_t at = 1; at < m.size();) {
            const int size = pid_size(m[at]);
            if (size == 0 || at + 1 + size > m.size())
                return;
            values.push_back({m[at], std::vector<int>(m.begin() + at + 1, m.begin() + at + 1 + size)});
            at += 1 + size;
        }
    };
    for (const TranscriptLine &l : transcript_lines(transcript)) {
        const std::string &text = l.text;
        if (l.direction == '<') {
            open.clear();
            continue;
        }
        if (text.size() == 3 && text.find_first_not_of("0123456789ABCDEF") == std::string::npos) {
            open.push_back({{}, std::stoi(text, nullptr, 16), 0});
        } else if (text.size() > 2 && text[1] == ':') {
            const int number = std::stoi(text.substr(0, 1), nullptr, 16);
            for (size_t i = 0; i < open.size(); i++) {
                if (open[i].next != number)
                    continue;
                for (int b : hex_bytes(text.substr(2)))
                    open[i].bytes.push_back(b);
                open[i].next = (number + 1) & 0xF;
                if ((int)open[i].bytes.size() >= open[i].size) {
                    open[i].bytes.resize(open[i].size);
                    take(open[i].bytes);
                    open.erase(open.begin() + i);
                }
                break;
            }
        } else if (text.compare(0, 3, "41 ") == 0) {
            take(hex_bytes(text));
        }
    }
    return values;
}

// The data bytes of every value of PID `pid` ("0C"), in order.
inline std::vector<std::vector<int>> replies_to(const std::string &transcript, const std::string &pid)
{
    std::vector<std::vector<int>> replies;
    const int wanted = std::stoi(pid, nullptr, 16);
    for (const Value &v : sent_values(transcript))
        if (v.pid == wanted)
            replies.push_back(v.data);
    return replies;
}

} // namespace transcript_values
