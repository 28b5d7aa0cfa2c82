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
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct GlossaryEntry {
    std::string replaced;                      // as written (UTF-8), for messages
    std::string preferred;                     // as written (UTF-8)
    std::vector<uint32_t> key;                 // `replaced`, lower case
    std::vector<std::vector<uint32_t>> kept;   // the right phrases, lower case
};

// Adds the entries of the "#=" lines of `source` to `glossary`; a malformed
// line or a word replaced twice adds "file:line: reason" to `errors`.
void read_glossary(const std::string &source, const std::string &path,
                   std::vector<GlossaryEntry> &glossary, std::vector<std::string> &errors);

// The entries whose replaced word stands in `line` (decoded code points)
// outside their right phrases, in glossary order.
std::vector<const GlossaryEntry *> replaced_terms_in(const std::vector<uint32_t> &line,
                                                     const std::vector<GlossaryEntry> &glossary);
