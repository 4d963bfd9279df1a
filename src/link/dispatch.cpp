// The line dispatcher of both passes and the module header lines.
//
// The first non-blank character of an object line tells its kind. Pass one
// collects the module structure (H, M, A, S, "!b" and d lines, and with -G the
// item bases of R and P lines); pass two re-reads the same lines and applies
// only the code lines (T, R, P). Radix
// lines (X, D, Q) act in both passes, so both read numbers alike. Pass two
// does not rebuild headers: it walks the list pass one made, one H line at a
// time.

#include "link/dispatch.h"
#include "link/areas.h"
#include "link/debug_info.h"
#include "link/definitions.h"
#include "link/diagnostics.h"
#include "link/lexer.h"
#include "link/reachability.h"
#include "link/relocate.h"
#include "link/settings.h"
#include "link/symbols.h"
#include "util/records.h"

void read_radix_line(int radix) {
    reader.radix = radix;
    int c = next_char();  // no blank skipping: "X H" leaves the byte order alone
    if (c == 'H') reader.high_byte_first = true;
    else if (c == 'L') reader.high_byte_first = false;
}

namespace {

// Pass two finds each module's Header by counting H lines. An H line beyond
// the last Header means an input changed since pass one (a file rewritten
// meanwhile, a pipe); starting over at the first Header would relocate code
// against another module's areas, so the link fails instead.
void advance_header() {
    if (reader.headers_exhausted) return;
    Header* next = reader.current_header ? reader.current_header->next : reader.header_list;
    if (!next) {
        reader.headers_exhausted = true;
        emit_error("input changed between the passes");
    }
    reader.current_header = next;
}

void read_bang_line() {
    int c = next_nonblank();
    if (c == 'b' && settings.current_pass == 0) add_base_definition(reader.input_pointer, true);
}

// A count read from an object line; a negative or absurd count would make the
// arrays below unbounded, so it is refused before anything is allocated.
constexpr int32_t MAX_COUNT = 1 << 20;

int32_t read_count() {
    uint32_t value = parse_radix_number();
    if (value > static_cast<uint32_t>(MAX_COUNT)) {
        emit_error("invalid count %u in header", value);
        return 0;
    }
    return static_cast<int32_t>(value);
}

}  // namespace

void read_header_line() {
    Header* header = new_record<Header>();
    if (!reader.header_list) {
        reader.header_list = header;
    } else {
        Header* last = reader.header_list;
        while (last->next) last = last->next;
        last->next = header;
    }
    reader.current_header = header;
    header->file = reader.current_input;
    // The counts only bound the tables; they grow as the A and S lines
    // arrive, so a header that announces much and holds little costs little.
    header->area_count = read_count();
    skip_identifier(0);
    header->symbol_count = read_count();
}

void read_module_line() {
    if (!reader.header_list) {
        emit_error("no header defined");
        return;
    }
    char name[MAX_NAME + 1];
    read_identifier(name, 0);
    reader.current_header->module_name = name;
}

void dispatch_line() {
    set_input(reader.line_buffer.c_str());
    bool pass_one = settings.current_pass == 0;
    // The lexer reads a line as a C string: whatever followed a NUL would
    // silently drop out of the line. Both passes see it; pass one reports it.
    if (pass_one && reader.line_buffer.find('\0') != std::string::npos) emit_error("NUL character in line");
    int kind = line_start_char();
    switch (kind) {
        case 'H':
            if (pass_one) read_header_line();
            else advance_header();
            break;
        case 'M':
            if (pass_one) read_module_line();
            break;
        case 'A':
            if (pass_one) read_area_line();
            break;
        case 'S':
            if (pass_one) read_symbol_line();
            break;
        case 'T':
        case 'R':
        case 'P':
            if (!pass_one) relocate_line(kind);
            else if (settings.remove_unreachable && kind != 'T') record_piece_references(kind);
            break;
        case 'X': read_radix_line(16); break;
        case 'D': read_radix_line(10); break;
        case 'Q': read_radix_line(8); break;
        case '!': read_bang_line(); break;
        case 'd':
            if (pass_one) read_debug_line();
            break;
        default: break;  // comments, empty lines and unknown kinds
    }
}
