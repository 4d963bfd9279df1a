// Every 16-bit word decoded by disasm_instruction and by the GNU disassembler
// (avr-objdump), compared by mnemonic, operands and length. The decoder's texts
// differ from GNU's on purpose in a few documented ways; those classes are
// listed below, and any other difference fails the test.

#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <set>
#include <sstream>

#include <unistd.h>

#include "disasm_fixture.h"

namespace {

// Being one word long, it keeps objdump in step: whether the word before it takes one or two
// words, the next pair starts at its own address.
constexpr uint16_t SECOND_WORD = 0x1234;  // a one-word instruction for GNU, if decoded alone

// The common form into which the texts of both disassemblers are brought. Relative operands are
// signed decimal byte counts, other hex operands become decimal numbers, and length is in words.
struct Decoded {
    std::string mnemonic;
    std::vector<std::string> operands;  // lower case, blanks removed
    int length = 0;
};

std::string lower(std::string s) {
    // tolower is undefined for negative values other than EOF, which a plain char can hold, hence
    // the cast.
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string trim(const std::string& s) {
    std::size_t a = s.find_first_not_of(" \t\r\n");
    // substr would throw for a start of npos, so an all-blank text returns early.
    if (a == std::string::npos) return "";
    std::size_t b = s.find_last_not_of(" \t\r\n");
    return s.substr(a, b - a + 1);
}

std::vector<std::string> split_operands(const std::string& text) {
    std::vector<std::string> out;
    std::string current;
    for (char c : text) {
        if (c == ',') {
            out.push_back(lower(current));
            current.clear();
        } else if (c != ' ' && c != '\t' && c != '\n' && c != '\r') {
            current += c;
        }
    }
    // Without operands the list stays empty instead of holding one empty string, so NOP compares
    // equal on both sides.
    if (!current.empty()) out.push_back(lower(current));
    return out;
}

// Hex and decimal operands compare as numbers: "0x0F" and "0x0f" are equal.
std::string canonical(const std::string& op) {
    if (op.size() > 2 && op[0] == '0' && op[1] == 'x') return std::to_string(std::stoul(op, nullptr, 16));
    return op;
}

bool is_relative(const std::string& m) {
    // The length test admits the two-letter conditions such as breq and keeps out break, which
    // also starts with br but has no displacement.
    return m == "rjmp" || m == "rcall" || (m.size() == 4 && m.rfind("br", 0) == 0);
}

// Our text to the common form: relative targets as byte displacements from
// the next instruction (GNU's ".+n"), CALL/JMP addresses in bytes.
Decoded ours_common(const std::string& text, int length) {
    Decoded d;
    d.length = length;
    std::string t = trim(text);
    std::size_t space = t.find_first_of(" \t");
    d.mnemonic = lower(t.substr(0, space));
    std::string rest = space == std::string::npos ? "" : trim(t.substr(space));
    if (is_relative(d.mnemonic)) {
        // For "-0x0001   ; Destination: ..." this reads the digits after the sign up to the blank,
        // giving 1 word; the next line turns it into -2 bytes. The destination text is dropped, as
        // address and displacement already determine it.
        long words = std::stol(rest.substr(1, rest.find(' ')), nullptr, 16);
        long bytes = 2 * words * (rest[0] == '-' ? -1 : 1);
        d.operands = {std::to_string(bytes)};
        return d;
    }
    d.operands = split_operands(rest);
    // GNU prints byte addresses here: word address 0x001234 becomes 9320, which is what canonical
    // makes of 0x2468.
    if ((d.mnemonic == "call" || d.mnemonic == "jmp") && d.operands.size() == 1)
        d.operands[0] = std::to_string(2 * std::stoul(d.operands[0], nullptr, 16));
    for (auto& op : d.operands) op = canonical(op);
    return d;
}

// One line of avr-objdump output to the common form.
Decoded gnu_common(const std::string& mnemonic, const std::string& operands, int length) {
    Decoded d;
    d.length = length;
    d.mnemonic = lower(mnemonic);
    // Cuts off GNU's trailing comment; without a semicolon find gives npos and the whole text is
    // kept.
    std::string ops = operands.substr(0, operands.find(';'));
    if (is_relative(d.mnemonic)) {
        std::string o = trim(ops);  // ".+2", ".-4", ".+0"
        // Skips the dot; stol takes the sign itself, so .+2 gives 2 and .-4 gives -4.
        d.operands = {std::to_string(std::stol(o.substr(1)))};
        return d;
    }
    d.operands = split_operands(ops);
    for (auto& op : d.operands) op = canonical(op);
    return d;
}

// A pair of decodings that may differ. ours_text keeps the unconverted text because the LDD/STD
// class looks for +0 in it.
struct Difference {
    uint16_t word;
    std::string ours_text;
    Decoded ours, gnu;
};

// The documented differences between the described texts and GNU's.
struct AcceptedClass {
    const char* name;
    // A predicate that is too broad would hide real decoding errors, so those below pin down our
    // mnemonic as well as GNU's.
    std::function<bool(const Difference&)> matches;
};

bool gnu_leaves_undefined(const Decoded& g) { return g.mnemonic == ".word"; }

const std::vector<AcceptedClass>& accepted_classes() {
    static const std::vector<AcceptedClass> classes = {
        {"LD/ST through Y or Z print as LDD/STD with q = 0",
         [](const Difference& d) {
             // Only q = 0 is accepted: a text with a displacement such as Z+5 does not match and
             // stays unexplained.
             return (d.ours.mnemonic == "ldd" || d.ours.mnemonic == "std") &&
                    (d.gnu.mnemonic == "ld" || d.gnu.mnemonic == "st") &&
                    (d.ours_text.find("+0,") != std::string::npos || d.ours_text.ends_with("+0"));
         }},
        {"the \"// (n)\" texts of encodings the table leaves undefined",
         [](const Difference& d) {
             static const std::set<std::string> gnu_names = {".word", "elpm", "spm", "des", "xch", "las", "lac", "lat"};
             return d.ours.mnemonic == "//" && d.ours.length == 1 && gnu_names.count(d.gnu.mnemonic);
         }},
        {"\"UNKOWN\" for 0000 00xx xxxx xxxx other than NOP and MOVW",
         [](const Difference& d) {
             static const std::set<std::string> gnu_names = {".word", "muls", "mulsu", "fmul", "fmuls", "fmulsu"};
             return d.ours.mnemonic == "unkown" && (d.word & 0xFC00) == 0 && gnu_names.count(d.gnu.mnemonic);
         }},
        {"\"NULL\" for the one-operand nibble 0100",
         [](const Difference& d) { return d.ours.mnemonic == "null" && gnu_leaves_undefined(d.gnu); }},
        {"bits the table does not look at: RET, RETI, SLEEP, WDR, LPM, IJMP, ICALL aliases",
         [](const Difference& d) {
             // Keyed by our mnemonic, with the GNU names allowed for it. For 0x9598, for example,
             // the decoder prints SLEEP and GNU prints break.
             static const std::map<std::string, std::set<std::string>> aliases = {
                 {"ret", {".word"}},
                 {"reti", {".word"}},
                 {"sleep", {"break", ".word"}},
                 {"wdr", {".word"}},
                 {"lpm", {"elpm", ".word"}},
                 {"ijmp", {"eijmp", ".word"}},
                 {"icall", {"eicall", ".word"}},
             };
             auto it = aliases.find(d.ours.mnemonic);
             return it != aliases.end() && (d.word & 0xFE00) == 0x9400 && it->second.count(d.gnu.mnemonic);
         }},
        {"bit 3 not looked at in BLD, BST, SBRC, SBRS",
         [](const Difference& d) {
             // The mask asks for the five top bits and bit 3 to be set, so the same mnemonics with
             // bit 3 clear get no allowance.
             return (d.word & 0xF808) == 0xF808 && gnu_leaves_undefined(d.gnu) &&
                    std::set<std::string>{"bld", "bst", "sbrc", "sbrs"}.count(d.ours.mnemonic);
         }},
    };
    return classes;
}

bool have_objdump() { return std::system("command -v avr-objdump >/dev/null 2>&1") == 0; }

TEST_F(DisasmTest, AgreesWithTheGnuDisassembler) {
    // A missing tool only skips the test, unless the build defines QLINK_REQUIRE_ALL_TESTS, which
    // turns it into a failure.
    if (!have_objdump()) {
#ifdef QLINK_REQUIRE_ALL_TESTS
        FAIL() << "avr-objdump (binutils-avr) is not installed; the comparison needs it";
#else
        GTEST_SKIP() << "avr-objdump is not installed; the comparison needs it";
#endif
    }

    // Word w sits at word address 2w, followed by SECOND_WORD, so every word is
    // decoded once at a known address with a fixed second word.
    const uint32_t pairs = 0x10000;
    std::vector<uint8_t> bytes(4 * std::size_t(pairs));
    for (uint32_t w = 0; w < pairs; ++w) {
        // The low byte comes first, as AVR program memory is little-endian.
        bytes[4 * w] = uint8_t(w);
        bytes[4 * w + 1] = uint8_t(w >> 8);
        bytes[4 * w + 2] = uint8_t(SECOND_WORD & 0xFF);
        bytes[4 * w + 3] = uint8_t(SECOND_WORD >> 8);
    }
    char name[] = "/tmp/qlink-gnu-XXXXXX";
    // mkstemp fills in the X characters, so name is then the real path for objdump and for the
    // later remove.
    int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    close(fd);

    std::map<uint32_t, Decoded> gnu;
    std::string command = std::string("avr-objdump -D -m avr51 -b binary ") + name;
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char line[512];
    while (std::fgets(line, sizeof line, pipe)) {
        // "   8:\tff cf       \trjmp\t.-2      \t;  0x8"
        std::vector<std::string> fields;
        std::stringstream in(line);
        std::string field;
        while (std::getline(in, field, '\t')) fields.push_back(field);
        // Header and blank lines lack the address field ending in a colon or the three columns, so
        // they drop out here.
        if (fields.size() < 3 || fields[0].empty() || fields[0].back() != ':') continue;
        uint32_t address = uint32_t(std::stoul(trim(fields[0]), nullptr, 16));
        // "ff cf" has 5 characters and (5 + 1) / 6 = 1 word; "0e 94 34 12" has 11 and gives 2.
        int length = int(trim(fields[1]).size() + 1) / 6;  // "xx xx" per word
        std::string operands = fields.size() > 3 ? fields[3] : "";
        if (fields.size() > 4) operands += "\t" + fields[4];
        gnu[address] = gnu_common(trim(fields[2]), operands, length);
    }
    pclose(pipe);
    std::remove(name);
    // Checked after the temporary file is removed, since a failed ASSERT returns at once. Too few
    // entries mean that objdump's output was incomplete or not understood.
    ASSERT_GE(gnu.size(), pairs);

    CodeSegment s;
    init_segment(s, 2 * pairs, 0, CodeWords::owned(2 * pairs));
    for (uint32_t w = 0; w < pairs; ++w) {
        s.code.set(2 * w, uint16_t(w));
        s.code.set(2 * w + 1, SECOND_WORD);
    }
    std::map<std::string, int> accepted;
    std::vector<std::string> unexplained;
    testing::internal::CaptureStderr();  // CALL/JMP targets outside the segment warn
    for (uint32_t w = 0; w < pairs; ++w) {
        std::string text;
        int length = disasm_instruction(2 * w, s, text);
        Difference d{uint16_t(w), text, ours_common(text, length), {}};
        // The segment counts in words and GNU in bytes, so word address 2 * w is found at byte 4 *
        // w.
        auto it = gnu.find(4 * w);
        if (it == gnu.end()) {
            unexplained.push_back(text + "  (GNU has no instruction at this word)");
            continue;
        }
        d.gnu = it->second;
        if (d.ours.mnemonic == d.gnu.mnemonic && d.ours.operands == d.gnu.operands && d.ours.length == d.gnu.length)
            continue;
        bool explained = false;
        for (const AcceptedClass& c : accepted_classes()) {
            // The first matching class takes the difference, so a word is counted once even if two
            // classes would fit.
            if (c.matches(d)) {
                accepted[c.name]++;
                explained = true;
                break;
            }
        }
        if (!explained) {
            std::ostringstream msg;
            msg << std::hex << "0x" << w << ": ours \"" << text << "\" (" << length << ") GNU \"" << d.gnu.mnemonic;
            for (auto& op : d.gnu.operands) msg << " " << op;
            msg << "\" (" << d.gnu.length << ")";
            unexplained.push_back(msg.str());
        }
    }
    testing::internal::GetCapturedStderr();
    for (auto& [name_of_class, count] : accepted)
        std::printf("accepted difference: %s: %d words\n", name_of_class.c_str(), count);
    std::ostringstream all;
    // A systematic error could produce thousands of entries, so at most 40 are printed, below
    // their full number.
    for (std::size_t i = 0; i < unexplained.size() && i < 40; ++i) all << unexplained[i] << "\n";
    EXPECT_TRUE(unexplained.empty()) << unexplained.size() << " unexplained differences:\n" << all.str();
}

}  // namespace
