/*
 * Reads glossary entries of the form "#= replaced => preferred | kept phrase ..." and finds
 * replaced terms in a line of text. read_glossary lower-cases each entry's key, and for a one-word
 * key inflect generates Spanish plural, feminine, participle or verb forms. It also computes stem,
 * the prefix shared by the key and all its forms. replaced_terms_in lower-cases the line, splits
 * it into words and reports at most one hit per entry; a kept phrase that surrounds a hit exempts
 * it. All comparisons use code points after lower, which folds only ASCII and Latin-1 capitals.
 */
#include "tools/datbuild/glossary.h"

#include "tools/datbuild/text.h"

#include <algorithm>
#include <iterator>

namespace {

uint32_t lower(uint32_t cp)
{
    // 0xC0..0xDE map to 0xE0..0xFE by adding 32, skipping the multiplication sign 0xD7. Capitals
    // above 0xFF are not folded.
    if ((cp >= 'A' && cp <= 'Z') || (cp >= 0xC0 && cp <= 0xDE && cp != 0xD7))
        return cp + 32;
    return cp;
}

bool is_word_character(uint32_t cp)
{
    // Hyphens, apostrophes, the multiplication and division signs, and every letter above 0xFF end
    // a word.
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
    // This bounds test also protects the loop. An empty word matches anywhere.
    if (at + word.size() > text.size())
        return false;
    for (size_t i = 0; i < word.size(); ++i)
        if (text[at + i] != word[i])
            return false;
    return true;
}

bool whole_word_at(const std::vector<uint32_t> &text, size_t at, size_t length)
{
    // Boundaries use is_word_character, so the key "sensor" is not a whole word inside "sensores".
    return (at == 0 || !is_word_character(text[at - 1])) &&
           (at + length == text.size() || !is_word_character(text[at + length]));
}

bool is_single_word(const std::vector<uint32_t> &key)
{
    for (uint32_t cp : key)
        if (!is_word_character(cp))
            return false;
    return !key.empty();
}

// Whether the word of `length` code points at `at` lies inside one of the
// entry's right phrases. A phrase keeps a one-word key in any of its forms, in
// the place where the phrase holds one of them (masa de aire keeps "masas de
// aire"); a longer key is kept where the phrase holds it as written.
bool inside_kept_phrase(const std::vector<uint32_t> &text, size_t at, size_t length,
                        const GlossaryEntry &entry)
{
    const bool one_word = is_single_word(entry.key);
    for (const std::vector<uint32_t> &phrase : entry.kept) {
        // Tries each place where the key, or for a one-word key any of its forms, sits in the
        // phrase. That place is aligned with the hit at `at`, and the phrase's text before and
        // after it must surround the hit. Example with phrase "masa de aire" and text "las masas
        // de aire": the hit "masas" is at 4 with length 5, start is 0, before is empty, and after
        // " de aire" matches the text at 9.
        for (size_t start = 0; start < phrase.size(); ++start) {
            size_t end = start;
            if (one_word) {
                if (!is_word_character(phrase[start]) ||
                    (start > 0 && is_word_character(phrase[start - 1])))
                    continue;
                while (end < phrase.size() && is_word_character(phrase[end]))
                    ++end;
                const std::vector<uint32_t> word(phrase.begin() + long(start),
                                                 phrase.begin() + long(end));
                if (word != entry.key && !entry.forms.count(word))
                    continue;
            } else {
                if (!matches_at(phrase, start, entry.key))
                    continue;
                end = start + entry.key.size();
            }
            // start > at would make at - start wrap around, so such placements are skipped.
            if (start > at)
                continue;
            const std::vector<uint32_t> before(phrase.begin(), phrase.begin() + long(start));
            const std::vector<uint32_t> after(phrase.begin() + long(end), phrase.end());
            if (matches_at(text, at - start, before) && matches_at(text, at + length, after))
                return true;
        }
    }
    return false;
}

// Re-encodes a slice of the original, un-lowered line, so messages show the word as it was
// written.
std::string utf8_of(const std::vector<uint32_t> &code_points, size_t from, size_t to)
{
    std::string out;
    for (size_t i = from; i < to; ++i) {
        const uint32_t cp = code_points[i];
        if (cp < 0x80) {
            out += char(cp);
        } else if (cp < 0x800) {
            out += char(0xC0 | (cp >> 6));
            out += char(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += char(0xE0 | (cp >> 12));
            out += char(0x80 | ((cp >> 6) & 0x3F));
            out += char(0x80 | (cp & 0x3F));
        } else {
            out += char(0xF0 | (cp >> 18));
            out += char(0x80 | ((cp >> 12) & 0x3F));
            out += char(0x80 | ((cp >> 6) & 0x3F));
            out += char(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

// ---- Inflected forms of a Spanish word (lower case) ----

using Word = std::u32string;

bool ends_with(const Word &word, const Word &suffix)
{
    return word.size() >= suffix.size() &&
           word.compare(word.size() - suffix.size(), suffix.size(), suffix) == 0;
}

char32_t without_accent(char32_t c)
{
    // Only acute accents are removed. ü is kept, and is_vowel counts it as a vowel.
    switch (c) {
    case U'á': return U'a';
    case U'é': return U'e';
    case U'í': return U'i';
    case U'ó': return U'o';
    case U'ú': return U'u';
    default: return c;
    }
}

bool is_vowel(char32_t c)
{
    return Word(U"aeiouáéíóúü").find(c) != Word::npos;
}

bool is_accented(char32_t c)
{
    return without_accent(c) != c;
}

// The stem of a verb joined to an ending, with the spelling changes that keep
// the stem's sound: verificar/verifique, conducir/conduzca, sustituir/sustituye.
Word joined(Word stem, Word ending, char32_t verb_class)
{
    // The spelling change depends on the ending's first letter without its accent. For example,
    // pagar takes "é" to give "pagué", and averiguar takes "e" to give "averigüe".
    const char32_t first = without_accent(ending[0]);
    const bool front = first == U'e' || first == U'i';
    const bool back = first == U'a' || first == U'o';
    if (verb_class == U'a' && front) {
        if (ends_with(stem, U"gu"))
            stem.back() = U'ü';
        else if (ends_with(stem, U"c"))
            stem.replace(stem.size() - 1, 1, U"qu");
        else if (ends_with(stem, U"g"))
            stem += U'u';
        else if (ends_with(stem, U"z"))
            stem.back() = U'c';
    } else if (verb_class != U'a' && back) {
        // In -er and -ir verbs, distingu + o gives "distingo" and proteg + a gives "proteja". For
        // a c, the letter before it decides: conduc gives "conduzc", and venc + o gives "venzo".
        if (ends_with(stem, U"gu"))
            stem.pop_back();
        else if (ends_with(stem, U"g"))
            stem.back() = U'j';
        else if (ends_with(stem, U"c"))
            stem.replace(stem.size() - 1, 1,
                         stem.size() >= 2 && is_vowel(stem[stem.size() - 2]) ? U"zc" : U"z");
    }
    // A stem ending in a vowel (sustitu-, le-) turns the unstressed i of an
    // ending into y (sustituyó, leyendo); an -uir stem takes a y before a, e, o
    // (sustituye).
    const bool vowel_stem = verb_class != U'a' && !stem.empty() && is_vowel(stem.back()) &&
                            !ends_with(stem, U"gu") && !ends_with(stem, U"qu");
    // Stems in gu and qu are excluded because their u is silent. le + ió gives "leyó". sustitu + o
    // for -ir gives "sustituyo", while sustitu + imos is left as "sustituimos".
    if (vowel_stem) {
        if (ending[0] == U'i' && ending.size() > 1 && is_vowel(ending[1]))
            ending[0] = U'y';
        else if (verb_class == U'i' && stem.back() == U'u' && (back || first == U'e'))
            ending.insert(0, 1, U'y');
    }
    return stem + ending;
}

void add_verb_forms(const Word &verb, std::set<Word> &forms)
{
    static const Word ar_endings[] = {
        U"o", U"as", U"a", U"amos", U"áis", U"an", U"e", U"es", U"emos", U"éis", U"en",
        U"é", U"aste", U"ó", U"asteis", U"aron", U"aba", U"abas", U"ábamos", U"abais", U"aban",
        U"ara", U"aras", U"áramos", U"arais", U"aran", U"ase", U"ases", U"ásemos", U"aseis",
        U"asen", U"aré", U"arás", U"ará", U"aremos", U"aréis", U"arán", U"aría", U"arías",
        U"aríamos", U"aríais", U"arían", U"ando", U"ado", U"ada", U"ados", U"adas", U"ad"};
    static const Word er_endings[] = {
        U"o", U"es", U"e", U"emos", U"éis", U"en", U"a", U"as", U"amos", U"áis", U"an",
        U"í", U"iste", U"ió", U"imos", U"isteis", U"ieron", U"ía", U"ías", U"íamos", U"íais",
        U"ían", U"iera", U"ieras", U"iéramos", U"ierais", U"ieran", U"iese", U"ieses",
        U"iésemos", U"ieseis", U"iesen", U"eré", U"erás", U"erá", U"eremos", U"eréis",
        U"erán", U"ería", U"erías", U"eríamos", U"eríais", U"erían", U"iendo", U"ido",
        U"ida", U"idos", U"idas", U"ed"};
    static const Word ir_endings[] = {
        U"o", U"es", U"e", U"imos", U"ís", U"en", U"a", U"as", U"amos", U"áis", U"an",
        U"í", U"iste", U"ió", U"isteis", U"ieron", U"ía", U"ías", U"íamos", U"íais", U"ían",
        U"iera", U"ieras", U"iéramos", U"ierais", U"ieran", U"iese", U"ieses", U"iésemos",
        U"ieseis", U"iesen", U"iré", U"irás", U"irá", U"iremos", U"iréis", U"irán", U"iría",
        U"irías", U"iríamos", U"iríais", U"irían", U"iendo", U"ido", U"ida", U"idos", U"idas",
        U"id"};
    // The endings that stress the stem, where o and e of some verbs turn
    // into ue and ie (comprobar/compruebe).
    static const Word stressed_endings[] = {U"o", U"as", U"a", U"an", U"es", U"e", U"en"};
    static const Word pronouns[] = {U"se", U"lo", U"la", U"los", U"las", U"le", U"les"};

    // Callers pass only words ending in ar, er or ir, so verb_class is a, e or i, and the stem is
    // the word minus those two letters.
    const char32_t verb_class = verb[verb.size() - 2];
    const Word stem = verb.substr(0, verb.size() - 2);
    const Word *begin = ar_endings;
    const Word *end = ar_endings + std::size(ar_endings);
    if (verb_class == U'e') {
        begin = er_endings;
        end = er_endings + std::size(er_endings);
    } else if (verb_class == U'i') {
        begin = ir_endings;
        end = ir_endings + std::size(ir_endings);
    }
    for (const Word *ending = begin; ending != end; ++ending)
        forms.insert(joined(stem, *ending, verb_class));
    // Pronouns are attached only to the infinitive, as in "revisarlo".
    for (const Word &pronoun : pronouns)
        forms.insert(verb + pronoun);

    // Finds the stem's last vowel: in "comprob" it is the o at index 5. Diphthong forms are added
    // for every verb whose last stem vowel is o or e, and that stem is then passed through joined
    // like any other.
    size_t vowel = stem.size();
    while (vowel > 0 && !is_vowel(stem[vowel - 1]))
        --vowel;
    if (vowel == 0)
        return;
    const char32_t last_vowel = stem[vowel - 1];
    if (last_vowel != U'o' && last_vowel != U'e')
        return;
    Word changed = stem;
    changed.replace(vowel - 1, 1, last_vowel == U'o' ? U"ue" : U"ie");
    for (const Word &ending : stressed_endings)
        forms.insert(joined(changed, ending, verb_class));
}

void add_noun_forms(const Word &word, std::set<Word> &forms)
{
    const char32_t last = word.back();
    // luz gives "luces". A final stressed í or ú takes both plurals.
    if (last == U'z') {
        forms.insert(word.substr(0, word.size() - 1) + U"ces");
    } else if (last == U'í' || last == U'ú') {
        forms.insert(word + U"s");
        forms.insert(word + U"es");
    } else if (is_vowel(last)) {
        forms.insert(word + U"s");
    } else {
        // A consonant: the plural takes -es, and an accent on the last
        // syllable goes (tensión/tensiones); a word in unstressed -s or -x
        // keeps its form (crisis).
        size_t vowel = word.size();
        while (vowel > 0 && !is_vowel(word[vowel - 1]))
            --vowel;
        const bool stressed_last = vowel > 0 && is_accented(word[vowel - 1]);
        // A final s or x gets a plural only when its last vowel is accented: compás gives
        // "compases", motor gives "motores", and crisis gets none.
        if (last != U's' && last != U'x') {
            Word plural = word + U"es";
            if (stressed_last)
                plural[vowel - 1] = without_accent(plural[vowel - 1]);
            forms.insert(plural);
        } else if (stressed_last) {
            Word plural = word + U"es";
            plural[vowel - 1] = without_accent(plural[vowel - 1]);
            forms.insert(plural);
        }
    }
    if (ends_with(word, U"or")) {                          // calefactor, calefactora
        forms.insert(word + U"a");
        forms.insert(word + U"as");
    }
    // A word in -ado, -ido, -ada or -ida gets all four gender and number forms; ajustado gives
    // ajustado, ajustada, ajustados and ajustadas.
    for (const Word participle : {U"ado", U"ido", U"ada", U"ida"}) {
        if (!ends_with(word, participle))
            continue;
        const Word stem = word.substr(0, word.size() - 1);
        for (const Word ending : {U"o", U"a", U"os", U"as"})
            forms.insert(stem + ending);
    }
}

// The inflected forms of a one-word key, without the key itself.
std::set<std::vector<uint32_t>> inflected_forms(const std::vector<uint32_t> &key)
{
    const Word word(key.begin(), key.end());
    std::set<Word> forms;
    // Any word of at least four letters ending in ar, er or ir is inflected as a verb. Shorter or
    // other words are inflected as nouns.
    const bool verb = word.size() >= 4 &&
                      (ends_with(word, U"ar") || ends_with(word, U"er") || ends_with(word, U"ir"));
    if (verb)
        add_verb_forms(word, forms);
    else
        add_noun_forms(word, forms);
    // The key itself is removed because replaced_terms_in tests an exact match of the key
    // separately from its forms.
    forms.erase(word);
    std::set<std::vector<uint32_t>> out;
    for (const Word &form : forms)
        out.emplace(form.begin(), form.end());
    return out;
}

// Sets the entry's forms, leaving out those that belong to another entry.
void inflect(GlossaryEntry &entry, std::vector<GlossaryEntry> &glossary)
{
    // Multi-word keys get no forms. replaced_terms_in searches for them as written and never reads
    // their stem.
    if (!is_single_word(entry.key))
        return;
    entry.forms = inflected_forms(entry.key);
    bool valid = true;
    // If the preferred word is itself a form of the key, every form is dropped. Otherwise, writing
    // the preferred word would be refused as a form of the replaced one.
    if (entry.forms.count(lower_case_of(entry.preferred, valid)))
        entry.forms.clear();                   // revisar => revise: only the word as written
    // The entry is not yet in the glossary, so this loop sees only earlier entries. Removing forms
    // in both directions makes a word that is another entry's key get reported under that entry
    // alone.
    for (GlossaryEntry &other : glossary) {
        entry.forms.erase(other.key);
        other.forms.erase(entry.key);
    }
    // stem is the longest prefix shared by the key and all its forms. For "revisar" with "reviso"
    // among its forms it is 5. With no forms, it stays the whole key length.
    entry.stem = entry.key.size();
    for (const std::vector<uint32_t> &form : entry.forms) {
        size_t shared = 0;
        while (shared < entry.stem && shared < form.size() && form[shared] == entry.key[shared])
            ++shared;
        entry.stem = shared;
    }
}

} // namespace

void read_glossary(const std::string &source, const std::string &path,
                   std::vector<GlossaryEntry> &glossary, std::vector<std::string> &errors)
{
    int line_number = 0;
    for (const std::string &line : split_lines(source)) {
        ++line_number;
        // Only lines starting with "#=" are read. compile_code_list skips lines starting with '#',
        // so glossary lines can sit in a code list.
        if (line.compare(0, 2, "#=") != 0)
            continue;

        const auto fail = [&](const std::string &reason) {
            errors.push_back(path + ":" + std::to_string(line_number) + ": " + reason);
        };
        const std::string body = line.substr(2);
        // The first "=>" splits the line, and the preferred word ends at the first '|'. Both sides
        // are trimmed only of spaces and tabs.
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
        // Each '|' starts a kept phrase, which must contain the lower-cased key. The first phrase
        // that does not, including one with invalid UTF-8, rejects the whole entry.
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
        // Duplicates are compared by lower-cased key, so "Sensor" and "sensor" clash.
        for (const GlossaryEntry &other : glossary)
            twice = twice || other.key == entry.key;
        if (twice) {
            fail("\"" + entry.replaced + "\" is in the glossary twice");
            continue;
        }
        inflect(entry, glossary);
        glossary.push_back(std::move(entry));
    }
}

std::vector<ReplacedTerm> replaced_terms_in(const std::vector<uint32_t> &line,
                                            const std::vector<GlossaryEntry> &glossary)
{
    std::vector<uint32_t> text;
    text.reserve(line.size());
    for (uint32_t cp : line)
        text.push_back(lower(cp));
    // The words of the line, as [start, end) pairs.
    std::vector<std::pair<size_t, size_t>> words;
    // Splits the lowered line into maximal runs of word characters. For example, "luz-fallo" gives
    // two words.
    for (size_t at = 0; at < text.size();) {
        if (!is_word_character(text[at])) {
            ++at;
            continue;
        }
        size_t end = at;
        while (end < text.size() && is_word_character(text[end]))
            ++end;
        words.emplace_back(at, end);
        at = end;
    }

    // Each ReplacedTerm points into glossary and stays valid only while glossary is not modified.
    std::vector<ReplacedTerm> found;
    for (const GlossaryEntry &entry : glossary) {
        if (!is_single_word(entry.key)) {
            // A multi-word key is searched at every position. It needs word boundaries on both
            // sides, and the first hit outside a kept phrase is reported.
            for (size_t at = 0; at + entry.key.size() <= text.size(); ++at) {
                if (matches_at(text, at, entry.key) &&
                    whole_word_at(text, at, entry.key.size()) &&
                    !inside_kept_phrase(text, at, entry.key.size(), entry)) {
                    found.push_back({&entry, utf8_of(line, at, at + entry.key.size()), false});
                    break;
                }
            }
            continue;
        }
        for (const auto &[start, end] : words) {
            const size_t length = end - start;
            // The stem prefix rejects most words before any set lookup. With stem 5 for "revisar",
            // the word "revisión" passes this test but is then dropped because it is neither the
            // key nor one of its forms.
            if (length < entry.stem ||
                !std::equal(entry.key.begin(), entry.key.begin() + long(entry.stem),
                            text.begin() + long(start)))
                continue;
            const std::vector<uint32_t> word(text.begin() + long(start), text.begin() + long(end));
            const bool inflected = word != entry.key;
            if ((inflected && !entry.forms.count(word)) ||
                inside_kept_phrase(text, start, length, entry))
                continue;
            found.push_back({&entry, utf8_of(line, start, end), inflected});
            // Reporting stops after the first hit, so each entry yields at most one message per
            // line.
            break;
        }
    }
    return found;
}
