// Decoding of the "03" reply into the sorted code list, and the look-up of each
// code's texts in codes.dat.
//
// codes.dat holds one text object per code letter (pcodes, ccodes, bcodes,
// ucodes). Each line is CODE<TAB>definition[<TAB>causes and solutions] ended by
// a line feed, in ascending code order, so the codes of one letter are looked
// up in a single forward pass over their object.
#include "trouble_codes/code_list.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "shell/resource_check.h"
#include "shell/shell.h"
#include "trouble_codes/code_reader.h"

TroubleCode trouble_code_list = {"", nullptr, nullptr, nullptr};

namespace {

// The open definitions object and the letter it was opened for (also kept
// when the open failed, so that a missing object is tried once per letter).
PACKFILE *open_definitions = nullptr;
int open_definitions_letter = 0;

constexpr char code_letters[] = "PCBU";

// How a field of a codes.dat line ended.
enum FieldEnd { FIELD_END_TAB, FIELD_END_LINE, FIELD_END_OBJECT };

// Forward reading position in the object of one letter. A line whose code
// turned out greater than the wanted one stays pending: its code has been
// read, and the next entry of the same letter starts with it.
struct DefinitionReader {
    PACKFILE *file;
    int letter;
    bool at_end;
    bool pending;
    FieldEnd pending_end;
    char pending_code[CODE_FIELD_SIZE];
};

[[noreturn]] void report_out_of_memory(const char *format, int number)
{
    snprintf(fatal_message_buffer, sizeof fatal_message_buffer, format, number);
    report_fatal_error(fatal_message_buffer);
}

// One byte of the object, or EOF at its end. The byte 0xFF never occurs in
// the data and reads as the end, like the end of the object itself.
int read_definition_byte(PACKFILE *file)
{
    int c = pack_getc(file);
    return (c == EOF || c == 0xFF) ? EOF : c;
}

// Collects bytes into `buffer` (NUL-terminated) up to a line feed, the end of
// the object or, when `stop_at_tab` is set, a TAB. A longer field is cut to
// the buffer and the rest of it is skipped.
FieldEnd read_definition_field(PACKFILE *file, char *buffer, size_t size, bool stop_at_tab)
{
    size_t length = 0;
    FieldEnd end;
    for (;;) {
        int c = read_definition_byte(file);
        if (c == EOF) {
            end = FIELD_END_OBJECT;
            break;
        }
        if (c == '\n') {
            end = FIELD_END_LINE;
            break;
        }
        if (c == '\t' && stop_at_tab) {
            end = FIELD_END_TAB;
            break;
        }
        if (length + 1 < size)
            buffer[length++] = static_cast<char>(c);
    }
    buffer[length] = '\0';
    return end;
}

void skip_definition_line(DefinitionReader *reader)
{
    for (;;) {
        int c = read_definition_byte(reader->file);
        if (c == EOF) {
            reader->at_end = true;
            return;
        }
        if (c == '\n')
            return;
    }
}

// Moves forward to the line of `code`. Returns true when found, with `end`
// telling how its code field ended (TAB or line feed); false when the object
// ends first or a greater code is met (that line stays pending).
bool find_definition_line(DefinitionReader *reader, const char *code, FieldEnd *end)
{
    for (;;) {
        if (!reader->pending) {
            if (reader->at_end)
                return false;
            reader->pending_end = read_definition_field(reader->file, reader->pending_code,
                                                        sizeof reader->pending_code, true);
            if (reader->pending_end == FIELD_END_OBJECT) {
                reader->at_end = true;
                return false;
            }
            reader->pending = true;
        }
        int order = strcmp(reader->pending_code, code);
        if (order > 0)
            return false;
        reader->pending = false;
        if (order == 0) {
            *end = reader->pending_end;
            return true;
        }
        if (reader->pending_end == FIELD_END_TAB)
            skip_definition_line(reader);
    }
}

char *copy_text(const char *text, const char *failure_format, int number)
{
    size_t size = strlen(text) + 1;
    char *copy = static_cast<char *>(malloc(size));
    if (!copy)
        report_out_of_memory(failure_format, number);
    memcpy(copy, text, size);
    return copy;
}

const char definition_failure[] =
    "Memoria insuficiente para la descripción de codigos de falla [%i]";
const char solution_failure[] =
    "Memoria insuficiente para mostrar la solución al codigo de falla [%i]";

// Reads the texts of `entry` from the reader's object, leaving the reading
// position after the entry's line (or on the first greater line).
void read_code_texts(DefinitionReader *reader, TroubleCode *entry, int decoded)
{
    FieldEnd end;
    if (!find_definition_line(reader, entry->code, &end) || end != FIELD_END_TAB)
        return;

    static char field[CODE_FIELD_SIZE];
    end = read_definition_field(reader->file, field, sizeof field, true);
    if (field[0] != '\0')
        entry->definition = copy_text(field, definition_failure, decoded);
    if (end == FIELD_END_TAB) {
        end = read_definition_field(reader->file, field, sizeof field, false);
        if (field[0] != '\0')
            entry->solution = copy_text(field, solution_failure, decoded);
    }
    if (end == FIELD_END_OBJECT)
        reader->at_end = true;
}

bool is_hex(char c)
{
    return isxdigit(static_cast<unsigned char>(c)) != 0;
}

// The value of `count` hex digits (one or two).
int hex_number(const char *digits, int count)
{
    char text[3] = {digits[0], count > 1 ? digits[1] : '\0', '\0'};
    return static_cast<int>(strtol(text, nullptr, 16));
}

bool all_hex(const char *text, size_t length)
{
    for (size_t i = 0; i < length; ++i)
        if (!is_hex(text[i]))
            return false;
    return true;
}

// Appends the code written as four hex digits: letter and first digit from
// the top four bits, the last three digits exactly as received.
void append_code_digits(const char *digits, int *decoded)
{
    int high = hex_number(digits, 1);
    TroubleCode entry = {"", nullptr, nullptr, nullptr};
    entry.code[0] = code_letters[high >> 2];
    entry.code[1] = static_cast<char>('0' + (high & 3));
    memcpy(entry.code + 2, digits + 1, 3);
    entry.code[5] = '\0';
    append_trouble_code(&entry);
    ++*decoded;
}

// A line of the older protocols: the service byte, then three codes of four
// digits; a code 0000 is filler and ends the line.
void decode_legacy_line(const char *line, size_t length, int *decoded)
{
    const char *p = line + 2;
    const char *end = line + length;
    for (int i = 0; i < 3 && end - p >= 4; ++i, p += 4) {
        if (!all_hex(p, 4) || strncmp(p, "0000", 4) == 0)
            break;
        append_code_digits(p, decoded);
    }
}

// The answer of one CAN control unit, fed byte by byte: the service byte 43,
// the count of codes, then two bytes per code. `bytes_left` bounds it by the
// length the interface announced, the count by what the unit says it sent.
struct CanAnswer {
    bool open;
    int next_frame;   // number of the frame line expected next
    int bytes_left;   // bytes of the answer not yet read
    int position;     // bytes read so far
    int codes_left;   // codes still to come according to the count byte
    char digits[4];   // the code being assembled
};

void open_can_answer(CanAnswer *answer, int length)
{
    answer->open = length > 0;
    answer->next_frame = 0;
    answer->bytes_left = length;
    answer->position = 0;
    answer->codes_left = 0;
}

// Reads the whole hex pairs of `text` into the answer; closes it when it is
// complete or turns out not to be an answer to "03".
void feed_can_answer(CanAnswer *answer, const char *text, size_t length, int *decoded)
{
    for (size_t i = 0; answer->open && i + 1 < length; i += 2) {
        const char *pair = text + i;
        int value = hex_number(pair, 2);
        if (answer->position == 0 && value != 0x43) {
            answer->open = false;
            break;
        }
        if (answer->position == 1)
            answer->codes_left = value;
        if (answer->position >= 2) {
            int half = (answer->position - 2) % 2;
            memcpy(answer->digits + 2 * half, pair, 2);
            if (half == 1) {
                if (strncmp(answer->digits, "0000", 4) != 0)
                    append_code_digits(answer->digits, decoded);
                --answer->codes_left;
            }
        }
        ++answer->position;
        --answer->bytes_left;
        if (answer->bytes_left == 0 || (answer->position >= 2 && answer->codes_left <= 0 &&
                                        answer->position % 2 == 0))
            answer->open = false;
    }
}

// Decodes the codes of a reply and appends them; returns how many.
//
// Lines of 14 digits come from the older protocols (three codes a line). A
// CAN car answers per control unit either in one line, "43", a count byte
// and that many codes, or, for more than two codes, in a line of three
// digits giving the byte count followed by lines numbered "0:", "1:", ...
// (after "F:" comes "0:" again) that carry the bytes in order. Odd lines,
// frames out of order and bytes beyond the announced length give nothing.
//
// With headers off the frames carry no sign of their unit: when a second
// byte count comes before the answer it follows is complete, the frames of
// the two units interleave and cannot be told apart. Neither answer is then
// decoded, nor any multi-frame answer after them: a code is never made up of
// two units' bytes.
int decode_reply(const char *reply)
{
    int decoded = 0;
    CanAnswer multi_frame;
    open_can_answer(&multi_frame, 0);
    bool interleaved = false;
    const char *line = reply;
    for (;;) {
        const char *tab = strchr(line, '\t');
        size_t length = tab ? static_cast<size_t>(tab - line) : strlen(line);
        if (length >= 2 && line[1] == ':' && is_hex(line[0])) {
            const char *data = line + 2;
            size_t data_length = length - 2;
            if (!multi_frame.open || hex_number(line, 1) != multi_frame.next_frame ||
                data_length % 2 != 0 || !all_hex(data, data_length))
                multi_frame.open = false;
            multi_frame.next_frame = (multi_frame.next_frame + 1) % 16;
            feed_can_answer(&multi_frame, data, data_length, &decoded);
        } else if (length == 14) {
            decode_legacy_line(line, length, &decoded);
        } else if (length == 3 && all_hex(line, 3)) {
            if (multi_frame.open)
                interleaved = true;
            open_can_answer(&multi_frame, interleaved ? 0 : static_cast<int>(strtol(line, nullptr, 16)));
        } else if (length % 2 == 0 && all_hex(line, length)) {
            CanAnswer single_frame;
            open_can_answer(&single_frame, static_cast<int>(length / 2));
            feed_can_answer(&single_frame, line, length, &decoded);
        }
        if (!tab)
            break;
        line = tab + 1;
    }
    return decoded;
}

void sort_trouble_codes()
{
    for (TroubleCode *i = trouble_code_list.next; i; i = i->next) {
        TroubleCode *smallest = i;
        for (TroubleCode *j = i->next; j; j = j->next)
            if (strcmp(j->code, smallest->code) < 0)
                smallest = j;
        if (smallest != i)
            swap_code_strings(i, smallest);
    }
}

void look_up_code_texts(int decoded)
{
    static DefinitionReader reader;
    reader.file = nullptr;
    reader.letter = 0;
    const TroubleCode *previous = nullptr;
    for (TroubleCode *entry = trouble_code_list.next; entry; entry = entry->next) {
        if (previous && strcmp(previous->code, entry->code) == 0) {
            // A code reported by two control units: both copies get the texts
            // of the line already read.
            if (previous->definition)
                entry->definition = copy_text(previous->definition, definition_failure, decoded);
            if (previous->solution)
                entry->solution = copy_text(previous->solution, solution_failure, decoded);
            continue;
        }
        previous = entry;
        int letter = static_cast<unsigned char>(entry->code[0]);
        PACKFILE *file = open_code_definitions(letter);
        if (letter != reader.letter || file != reader.file) {
            reader.file = file;
            reader.letter = letter;
            reader.at_end = false;
            reader.pending = false;
        }
        if (file)
            read_code_texts(&reader, entry, decoded);
    }
    open_code_definitions(0);
}

}  // namespace

int parse_trouble_codes(const char *reply)
{
    if (trouble_code_list.next)
        free_trouble_codes();
    int decoded = reply ? decode_reply(reply) : 0;
    sort_trouble_codes();
    look_up_code_texts(decoded);
    return decoded;
}

TroubleCode *append_trouble_code(const TroubleCode *entry)
{
    TroubleCode *last = &trouble_code_list;
    while (last->next)
        last = last->next;
    TroubleCode *added = static_cast<TroubleCode *>(malloc(sizeof(TroubleCode)));
    if (!added)
        report_out_of_memory("Memoria insuficiente para el nuevo codigo de falla [%i]", code_count);
    memcpy(added->code, entry->code, sizeof added->code);
    added->code[sizeof added->code - 1] = '\0';
    added->definition = entry->definition;
    added->solution = entry->solution;
    added->next = nullptr;
    last->next = added;
    return added;
}

TroubleCode *trouble_code_at(int index)
{
    if (index < 0)
        return nullptr;
    TroubleCode *entry = trouble_code_list.next;
    for (int i = 0; entry && i < index; ++i)
        entry = entry->next;
    return entry;
}

int count_trouble_codes()
{
    int count = 0;
    for (const TroubleCode *entry = trouble_code_list.next; entry; entry = entry->next)
        ++count;
    return count;
}

void free_trouble_codes()
{
    TroubleCode *entry = trouble_code_list.next;
    while (entry) {
        TroubleCode *next = entry->next;
        free(entry->definition);
        free(entry->solution);
        free(entry);
        entry = next;
    }
    trouble_code_list.next = nullptr;
}

void swap_code_strings(TroubleCode *a, TroubleCode *b)
{
    char temporary[256];
    memcpy(temporary, a->code, sizeof a->code);
    memcpy(a->code, b->code, sizeof a->code);
    memcpy(b->code, temporary, sizeof b->code);
}

PACKFILE *open_code_definitions(int letter)
{
    if (letter == 0) {
        if (open_definitions)
            pack_fclose(open_definitions);
        open_definitions = nullptr;
        open_definitions_letter = 0;
        return nullptr;
    }
    if (letter == open_definitions_letter)
        return open_definitions;
    if (open_definitions)
        pack_fclose(open_definitions);

    open_definitions = nullptr;
    open_definitions_letter = letter;
    // Allegro's object lookup trusts the sizes and names in the file: a
    // damaged or foreign file leaves every code without texts, like a missing one.
    if (check_datafile(code_defs_file_name, DATAFILE_DATA_ONLY) != 0)
        return nullptr;

    char path[FILE_NAME_SIZE + 8];
    snprintf(path, sizeof path, "%s#%ccodes", code_defs_file_name, tolower(letter));
    packfile_password(nullptr);
    open_definitions = pack_fopen(path, "rp");
    packfile_password(nullptr);
    return open_definitions;
}
