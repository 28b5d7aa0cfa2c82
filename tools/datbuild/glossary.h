// The glossary of the trouble-code texts: words that were replaced by the
// one term the texts use for a thing, read from "#=" comment lines of the
// sources, and the search for them in a line.
//
//   #= tensión => voltaje
//   #= masa => tierra | flujo de masa | masa de aire
//
// The word (or phrase) before "=>" is refused wherever it stands as a whole
// word, in any case; after "=>" comes the term to write instead; each phrase
// after a "|" holds the word in another, right meaning and is let through.
//
// A single replaced word is refused in its inflected forms too: a word ending
// in -ar, -er or -ir is taken for a verb and refused in its regular
// conjugations (with the usual spelling changes, c/qu, g/gu/j, c/z/zc, u/uy,
// and the stem changes o/ue, e/ie), its participles and its infinitive with a
// pronoun (sustituirse); any other word in its plural, and a participle
// (-ado, -ido) in both genders. Kept phrases keep the inflected forms in the
// same place (masas de aire). When the preferred word is itself a form of the
// replaced one (revisar => revise), the entry is about that form only and
// refuses just the word as written. A form that is the replaced word of
// another entry is left to that entry. Phrases of more than one word are
// matched as written.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

struct GlossaryEntry {
    std::string replaced;                      // as written (UTF-8), for messages
    std::string preferred;                     // as written (UTF-8)
    std::vector<uint32_t> key;                 // `replaced`, lower case
    std::vector<std::vector<uint32_t>> kept;   // the right phrases, lower case
    std::set<std::vector<uint32_t>> forms;     // inflected forms of a one-word key, lower case
    size_t stem = 0;                           // length of the prefix shared by key and forms
};

// Adds the entries of the "#=" lines of `source` to `glossary`; a malformed
// line or a word replaced twice adds "file:line: reason" to `errors`.
void read_glossary(const std::string &source, const std::string &path,
                   std::vector<GlossaryEntry> &glossary, std::vector<std::string> &errors);

// A replaced word found in a line: the entry, and the word as it stands in
// the line (UTF-8), which for an inflected form differs from the entry's.
struct ReplacedTerm {
    const GlossaryEntry *entry;
    std::string found;
    bool inflected;                            // `found` is a form of the entry's word
};

// The entries whose replaced word, or one of its forms, stands in `line`
// (decoded code points) outside their right phrases, in glossary order.
std::vector<ReplacedTerm> replaced_terms_in(const std::vector<uint32_t> &line,
                                            const std::vector<GlossaryEntry> &glossary);
