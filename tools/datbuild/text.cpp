/*
 * Decodes UTF-8 strictly into code points and splits text into lines; utf8_code_points wraps
 * decode_utf8 and discards the whole result on any error.
 */
#include "tools/datbuild/text.h"

DecodedText decode_utf8(const std::string &text)
{
    DecodedText out;
    const auto *p = reinterpret_cast<const unsigned char *>(text.data());
    const size_t n = text.size();
    size_t i = 0;
    while (i < n) {
        const unsigned char b = p[i];
        uint32_t cp = 0;
        size_t extra = 0;
        uint32_t min = 0;
        // The lead byte sets how many continuation bytes follow and the smallest value that length
        // may encode; a stray continuation byte or a byte from 0xF8 up stops decoding here.
        if (b < 0x80) {
            cp = b;
        } else if ((b & 0xE0) == 0xC0) {
            cp = b & 0x1F; extra = 1; min = 0x80;
        } else if ((b & 0xF0) == 0xE0) {
            cp = b & 0x0F; extra = 2; min = 0x800;
        } else if ((b & 0xF8) == 0xF0) {
            cp = b & 0x07; extra = 3; min = 0x10000;
        } else {
            out.valid = false;
            out.error_offset = i;
            return out;
        }
        for (size_t k = 1; k <= extra; ++k) {
            // Truncation is checked before each read, and error_offset always names the lead byte,
            // not the bad continuation byte.
            if (i + k >= n || (p[i + k] & 0xC0) != 0x80) {
                out.valid = false;
                out.error_offset = i;
                return out;
            }
            cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        // min rejects overlong forms: C0 80 decodes to 0, which is under the two-byte minimum of
        // 0x80.
        if (extra > 0 && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) {
            out.valid = false;
            out.error_offset = i;
            return out;
        }
        out.code_points.push_back(cp);
        i += extra + 1;
    }
    return out;
}

std::vector<uint32_t> utf8_code_points(const char *text)
{
    // The pointer becomes a std::string, so decoding stops at the first NUL byte.
    DecodedText d = decode_utf8(text);
    if (!d.valid)
        return {};
    return d.code_points;
}

std::vector<std::string> split_lines(const std::string &text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    // Since the loop runs only while start is inside the text, "a\n" gives one line, "a\n\nb"
    // gives three with an empty middle one, and an empty text gives none.
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}
