#include "tools/datbuild/glossary.h"

#include "tools/datbuild/text.h"

namespace {

uint32_t lower(uint32_t cp)
{
    if ((cp >= 'A' && cp <= 'Z') || (cp >= 0xC0 && cp <= 0xDE && cp != 0xD7))
        return cp + 32;
    return cp;
}

bool is_word_character(uint32_t cp)
{
    return (cp >= '0' && cp <= '9') || (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') ||
           (cp >= 0xC0 && cp <= 0xFF && cp != 0xD7 && cp != 0xF7);
}

std::string trimmed(const std::string &text)
{
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::vector<uint32_t> lower_case_of(const std::string &utf8, bool &valid)
{
    const DecodedText decoded = decode_utf8(utf8);
    valid = decoded.valid;
    std::vector<uint32_t> out;
    for (uint32_t cp : decoded.code_points)
        out.push_back(lower(cp));
    return out;
}

bool matches_at(const std::vector<uint32_t> &text, size_t at, const std::vector<uint32_t> &word)
{
    if (at + word.size() > text.size())
        return false;
    for (size_t i = 0; i < word.size(); ++i)
        if (text[at + i] != word[i])
            return false;
    return true;
}

bool whole_word_at(const std::vector<uint32_t> &text, size_t at, size_t length)
{
    return (at == 0 || !is_word_character(text[at - 1])) &&
           (at + length == text.size() || !is_word_character(text[at + length]));
}

// Whether the occurrence of `entry.key` at `at` lies inside one of the
// entry's right phrases.
bool inside_kept_phrase(const std::vector<uint32_t> &text, size_t at, const GlossaryEntry &entry)
{
    for (const std::vector<uint32_t> &phrase : entry.kept)
        for (size_t offset = 0; offset + entry.key.size() <= phrase.size(); ++offset)
            if (matches_at(phrase, offset, entry.key) && offset <= at &&
                matches_at(text, at - offset, phrase))
                return true;
    return false;
}

} // namespace

void read_glossary(const std::string &source, const std::string &path,
                   std::vector<GlossaryEntry> &glossary, std::vector<std::string> &errors)
{
    int line_number = 0;
    for (const std::string &line : split_lines(source)) {
        ++line_number;
        if (line.compare(0, 2, "#=") != 0)
            continue;

        const auto fail = [&](const std::string &reason) {
            errors.push_back(path + ":" + std::to_string(line_number) + ": " + reason);
        };
        const std::string body = line.substr(2);
        const size_t arrow = body.find("=>");
        if (arrow == std::string::npos) {
            fail("glossary line without \"=>\": write \"#= replaced => preferred [| kept phrase]...\"");
            continue;
        }
        GlossaryEntry entry;
        entry.replaced = trimmed(body.substr(0, arrow));
        std::string rest = body.substr(arrow + 2);
        size_t bar = rest.find('|');
        entry.preferred = trimmed(rest.substr(0, bar));
        bool valid = true;
        entry.key = lower_case_of(entry.replaced, valid);
        if (!valid || entry.replaced.empty() || entry.preferred.empty()) {
            fail("glossary line needs a replaced word and a preferred word in UTF-8");
            continue;
        }
        bool phrases_ok = true;
        while (bar != std::string::npos) {
            rest = rest.substr(bar + 1);
            bar = rest.find('|');
            const std::string phrase = trimmed(rest.substr(0, bar));
            std::vector<uint32_t> kept = lower_case_of(phrase, valid);
            bool holds_key = false;
            for (size_t i = 0; valid && i + entry.key.size() <= kept.size(); ++i)
                holds_key = holds_key || matches_at(kept, i, entry.key);
            if (!holds_key) {
                fail("kept phrase \"" + phrase + "\" does not hold \"" + entry.replaced + "\"");
                phrases_ok = false;
                break;
            }
            entry.kept.push_back(std::move(kept));
        }
        if (!phrases_ok)
            continue;
        bool twice = false;
        for (const GlossaryEntry &other : glossary)
            twice = twice || other.key == entry.key;
        if (twice) {
            fail("\"" + entry.replaced + "\" is in the glossary twice");
            continue;
        }
        glossary.push_back(std::move(entry));
    }
}

std::vector<const GlossaryEntry *> replaced_terms_in(const std::vector<uint32_t> &line,
                                                     const std::vector<GlossaryEntry> &glossary)
{
    std::vector<uint32_t> text;
    text.reserve(line.size());
    for (uint32_t cp : line)
        text.push_back(lower(cp));
    std::vector<const GlossaryEntry *> found;
    for (const GlossaryEntry &entry : glossary) {
        for (size_t at = 0; at + entry.key.size() <= text.size(); ++at) {
            if (matches_at(text, at, entry.key) && whole_word_at(text, at, entry.key.size()) &&
                !inside_kept_phrase(text, at, entry)) {
                found.push_back(&entry);
                break;
            }
        }
    }
    return found;
}
