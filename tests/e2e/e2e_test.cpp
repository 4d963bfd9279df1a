// End-to-end cases: each file under cases/ holds the input files, the command
// line and the expected results of one run of the built linker. The format is
// described in README.md next to this file.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The defaults are themselves expectations: a case that names no status, stdout or stderr demands
// exit status 0 and silence on both streams. File names are relative to the folder the command
// runs in.
struct Case {
    std::string command;
    std::vector<std::pair<std::string, std::string>> env;
    std::vector<std::pair<std::string, std::string>> files;
    int status = 0;
    std::string stdout_text, stderr_text;
    std::vector<std::pair<std::string, std::string>> expected_files;
    std::vector<std::string> absent, present;
    std::vector<std::pair<std::string, std::string>> images;  // Intel HEX file, expected bytes
    std::vector<std::pair<std::string, std::string>> coffs;   // COFF file, expected dump
};

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    // A file that cannot be opened reads as empty text, so a caller that must tell the two apart
    // checks for existence first.
    s << in.rdbuf();
    return s.str();
}

// Tokens: "text" with C escapes, a hex byte like 0a, each optionally followed
// by *N for N repetitions.
std::string generate(const std::string& recipe, const std::string& where) {
    std::string out;
    std::size_t i = 0;
    // A bad recipe fails the test without stopping it, and the block then counts as empty.
    auto fail = [&](const std::string& why) {
        ADD_FAILURE() << where << ": bad generator text (" << why << "): " << recipe;
        return std::string();
    };
    // Each pass takes one token and its repeat count: "ab"*2 0a gives abab and a newline.
    while (i < recipe.size()) {
        if (isspace(static_cast<unsigned char>(recipe[i]))) {
            i++;
            continue;
        }
        std::string piece;
        if (recipe[i] == '"') {
            i++;
            while (i < recipe.size() && recipe[i] != '"') {
                char c = recipe[i++];
                if (c == '\\' && i < recipe.size()) {
                    char e = recipe[i++];
                    switch (e) {
                        case 'n': c = '\n'; break;
                        case 't': c = '\t'; break;
                        case 'r': c = '\r'; break;
                        // One digit only, so \01 is a zero byte followed by the character 1.
                        case '0': c = '\0'; break;
                        case 'x':
                            // Exactly two characters belong to the escape, so \x0ab is the byte 0a
                            // followed by b.
                            if (i + 2 > recipe.size()) return fail("short \\x");
                            c = static_cast<char>(std::stoi(recipe.substr(i, 2), nullptr, 16));
                            i += 2;
                            break;
                        // Any other character stands for itself, which is how a quote or a
                        // backslash gets into a string.
                        default: c = e; break;
                    }
                }
                piece += c;
            }
            if (i >= recipe.size()) return fail("unterminated string");
            i++;
        } else if (i + 1 < recipe.size() && isxdigit(static_cast<unsigned char>(recipe[i])) &&
                   isxdigit(static_cast<unsigned char>(recipe[i + 1]))) {
            piece = static_cast<char>(std::stoi(recipe.substr(i, 2), nullptr, 16));
            i += 2;
        } else {
            return fail("unexpected character");
        }
        long count = 1;
        if (i < recipe.size() && recipe[i] == '*') {
            std::size_t used = 0;
            // used is the number of characters stol read, so i lands just behind the count. The
            // count takes all the digits it finds: a blank must separate it from a hex byte that
            // begins with a digit.
            count = std::stol(recipe.substr(i + 1), &used);
            i += 1 + used;
        }
        for (long n = 0; n < count; n++) out += piece;
    }
    return out;
}

// Reads the case line by line. A marker line beginning with == closes the block before it, then
// either opens a new block or, as for env and absent, is dealt with at once. Lines in between are
// collected in block until finish stores them under kind and arg.
Case parse_case(const fs::path& path) {
    Case c;
    std::ifstream in(path);
    std::string line;
    std::string kind, arg;
    std::string block;
    bool in_block = false;
    bool saw_status = false;
    auto where = path.filename().string();
    auto finish = [&]() {
        if (!in_block) return;
        if (kind == "command") c.command = block;
        else if (kind == "file") c.files.emplace_back(arg, block);
        else if (kind == "file-gen") c.files.emplace_back(arg, generate(block, where));
        else if (kind == "stdout") c.stdout_text = block;
        else if (kind == "stderr") c.stderr_text = block;
        else if (kind == "expect") c.expected_files.emplace_back(arg, block);
        else if (kind == "expect-gen") c.expected_files.emplace_back(arg, generate(block, where));
        else if (kind == "status") c.status = std::stoi(block);
        else if (kind == "image") c.images.emplace_back(arg, block);
        else if (kind == "coff") c.coffs.emplace_back(arg, block);
        in_block = false;
    };
    while (std::getline(in, line)) {
        // This tests for a prefix only. It also means that no line inside a block can begin with
        // ==.
        if (line.rfind("==", 0) != 0) {
            // Each line gets its newline back, so a non-empty plain block ends in one. Contents
            // without a final newline need one of the -gen kinds.
            if (in_block) block += line + "\n";
            else if (!line.empty() && line[0] != '#') ADD_FAILURE() << where << ": text outside a block: " << line;
            continue;
        }
        // The old block must be stored before kind, arg and block are overwritten for the new
        // marker.
        finish();
        std::string rest = line.substr(2);
        rest.erase(0, rest.find_first_not_of(' '));
        std::size_t space = rest.find(' ');
        kind = rest.substr(0, space);
        // Everything after the first blank is the argument, so a file name may itself contain
        // blanks.
        arg = space == std::string::npos ? "" : rest.substr(space + 1);
        block.clear();
        if (kind == "env") {
            // A name without = sets the variable to empty text rather than removing it.
            std::size_t eq = arg.find('=');
            c.env.emplace_back(arg.substr(0, eq), eq == std::string::npos ? "" : arg.substr(eq + 1));
        } else if (kind == "absent") {
            c.absent.push_back(arg);
        } else if (kind == "exists") {
            c.present.push_back(arg);
        } else if (kind == "status" && !arg.empty()) {
            c.status = std::stoi(arg);
            saw_status = true;
        } else if (kind == "command" || kind == "file" || kind == "file-gen" || kind == "stdout" || kind == "stderr" ||
                   kind == "expect" || kind == "expect-gen" || kind == "status" || kind == "image" || kind == "coff") {
            in_block = true;
        } else {
            ADD_FAILURE() << where << ": unknown marker: " << line;
        }
    }
    // No marker follows the last block, so the end of the file has to close it.
    finish();
    (void)saw_status;
    // Only the final newline goes. Newlines further up remain, so a command block of several lines
    // runs as a small shell script.
    if (!c.command.empty() && c.command.back() == '\n') c.command.pop_back();
    return c;
}

// Replaces the word qlink (not part of a longer name) by the built binary,
// and a word qlink-<tool> by the built tool of that name.
std::string substitute_binary(const std::string& command) {
    std::string out;
    const std::string word = "qlink";
    // Dash, dot and slash count as parts of a name, so ./qlink and qlink.rsp are left as they
    // stand.
    auto is_name = [](char ch) {
        return isalnum(static_cast<unsigned char>(ch)) || ch == '_' || ch == '-' || ch == '.' || ch == '/';
    };
    for (std::size_t i = 0; i < command.size();) {
        bool starts = command.compare(i, word.size(), word) == 0 && (i == 0 || !is_name(command[i - 1]));
        if (!starts) {
            out += command[i++];
            continue;
        }
        std::size_t end = i + word.size();
        if (end == command.size() || !is_name(command[end])) {
            out += QLINK_BINARY;
            i = end;
            continue;
        }
        if (command[end] == '-') {
            std::size_t tool_end = end + 1;
            while (tool_end < command.size() && (isalnum(static_cast<unsigned char>(command[tool_end])) ||
                                                 command[tool_end] == '-' || command[tool_end] == '_'))
                tool_end++;
            std::string tool = command.substr(i, tool_end - i);
            // Tools are built beside qlink or in their own folder.
            fs::path built = fs::path(QLINK_BUILD_DIR) / tool;
            if (!fs::exists(built)) built = fs::path(QLINK_BUILD_DIR) / "tools" / tool / tool;
            // A tool name needs at least one character after the dash and a built file. Otherwise
            // the text stays unchanged.
            if (tool_end > end + 1 && (tool_end == command.size() || !is_name(command[tool_end])) &&
                fs::exists(built)) {
                out += built.string();
                i = tool_end;
                continue;
            }
        }
        // Only the word itself is copied here, and the next passes copy what follows it.
        out += command.substr(i, end - i);
        i = end;
    }
    return out;
}

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    // Empty text is found at every position, so the loop below would not end.
    if (from.empty()) return text;
    // The search goes on behind the inserted text, so a replacement that contains the searched
    // text is not replaced again.
    for (std::size_t pos = 0; (pos = text.find(from, pos)) != std::string::npos; pos += to.size())
        text.replace(pos, from.size(), to);
    return text;
}

fs::path make_temp_dir(const char* label) {
    std::string tmpl = (fs::temp_directory_path() / (std::string("qlink-e2e-") + label + "-XXXXXX")).string();
    // mkdtemp puts the final name into tmpl itself, which is why tmpl is the path to return.
    if (!mkdtemp(tmpl.data())) ADD_FAILURE() << "mkdtemp failed";
    return tmpl;
}

// The independent readers behind "== image" and "== coff" and the checks of
// every HEX and COFF file a case leaves: hex_image.py (python3-intelhex) and
// coff_dump.py. Returns the script's status and output.
std::pair<int, std::string> run_reader(const char* name, const std::string& args) {
    const fs::path script = fs::path(E2E_CASES_DIR).parent_path() / name;
    // popen passes on standard output alone, so error messages are joined to it and appear in the
    // failure text.
    std::string command = "/usr/bin/python3 '" + script.string() + "' " + args + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return {-1, "cannot run " + command};
    std::string output;
    char buf[512];
    while (std::size_t n = fread(buf, 1, sizeof buf, pipe)) output.append(buf, n);
    int status = pclose(pipe);
    // A script that did not exit normally gives -1, which no caller accepts.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

// Built by appending: GCC 12 at -O3 misjudges `"'" + std::string` (a one-character
// literal before a string) as an overlapping copy.
std::string quoted(const fs::path& p) {
    std::string q(1, '\'');
    q += p.string();
    q += '\'';
    return q;
}

class E2E : public ::testing::TestWithParam<fs::path> {};

TEST_P(E2E, Run) {
    const fs::path case_path = GetParam();
    SCOPED_TRACE(case_path.string());
    Case c = parse_case(case_path);
    ASSERT_FALSE(c.command.empty()) << "no == command block";

    // The command runs in work. tmp becomes its TMPDIR and must be empty at the end. capture lies
    // outside both, so the test's own files are not taken for output of the case.
    fs::path work = make_temp_dir("work"), tmp = make_temp_dir("tmp"), capture = make_temp_dir("out");
    for (const auto& [name, contents] : c.files) {
        fs::path p = work / name;
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << contents;
    }

    // The binary goes in first, so a source path that happens to contain qlink is not searched for
    // it.
    std::string command = replace_all(substitute_binary(c.command), "@SRC@", QLINK_SOURCE_DIR);
    fs::path out_path = capture / "stdout", err_path = capture / "stderr";
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // A group of its own, so that whatever the case left running can be
        // ended with it.
        setpgid(0, 0);
        // The child leaves by _exit, which neither runs the test program's exit handlers nor
        // flushes its copied stdio buffers a second time.
        if (chdir(work.c_str()) != 0) _exit(127);
        unsetenv("ZRX_LIB");
        unsetenv("ZRXAVR_LINKER_OPTS");
        setenv("TMPDIR", tmp.c_str(), 1);
        // The case's own variables come last, so a case can set again what was just removed or
        // replace TMPDIR.
        for (const auto& [name, value] : c.env) setenv(name.c_str(), value.c_str(), 1);
        int in = open("/dev/null", O_RDONLY);
        int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0 || err < 0) _exit(127);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        // A pending alarm survives execl, so it strikes the shell.
        alarm(100);  // a hanging link fails the case instead of the whole run
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    setpgid(pid, pid);  // also here: the group must exist before the kill below
    // A link still running in the background (a case that failed half-way,
    // or one the alarm cut short) must not outlive its case. The shell is
    // reaped only after the kill, so its group id cannot name anyone else.
    siginfo_t info{};
    waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT);
    // A negative id addresses the whole process group.
    kill(-pid, SIGKILL);
    int wait_status = 0;
    waitpid(pid, &wait_status, 0);
    // Death by a signal is reported as shells do it, 128 plus the signal number. A shell stopped
    // by the alarm (14) gives 142.
    int status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);

    // The folder names differ on every run, so expected texts use @DIR@ and @TMP@ in their place.
    auto normalise = [&](std::string text) {
        text = replace_all(text, work.string(), "@DIR@");
        return replace_all(text, tmp.string(), "@TMP@");
    };
    std::string actual_out = normalise(read_file(out_path));
    std::string actual_err = normalise(read_file(err_path));
    // These checks do not end the test, so one run shows all the differences and still reaches the
    // clean-up below.
    EXPECT_EQ(status, c.status) << "stderr:\n" << actual_err;
    EXPECT_EQ(actual_out, c.stdout_text) << "standard output";
    EXPECT_EQ(actual_err, c.stderr_text) << "standard error";
    for (const auto& [name, contents] : c.expected_files) {
        fs::path p = work / name;
        if (!fs::exists(p)) {
            ADD_FAILURE() << "missing output file " << name;
            continue;
        }
        EXPECT_EQ(normalise(read_file(p)), contents) << "file " << name;
    }
    for (const auto& name : c.absent) EXPECT_FALSE(fs::exists(work / name)) << name << " should not exist";
    for (const auto& name : c.present) EXPECT_TRUE(fs::exists(work / name)) << name << " should exist";
    for (std::size_t i = 0; i < c.images.size(); ++i) {
        const auto& [name, bytes] = c.images[i];
        // Numbering the files avoids slashes from the image name and keeps two images apart.
        fs::path expect = capture / ("image-" + std::to_string(i));
        std::ofstream(expect) << bytes;
        auto [rc, output] = run_reader("hex_image.py", "compare " + quoted(work / name) + " " + quoted(expect));
        EXPECT_EQ(rc, 0) << "image " << name << ":\n" << output;
    }
    for (const auto& [name, dump] : c.coffs) {
        auto [rc, output] = run_reader("coff_dump.py", "dump " + quoted(work / name));
        EXPECT_EQ(rc, 0) << "coff " << name << ":\n" << output;
        EXPECT_EQ(normalise(output), dump) << "coff " << name;
    }
    std::string hex_files;
    std::vector<fs::path> coff_files;
    for (const auto& entry : fs::recursive_directory_iterator(work)) {
        const auto ext = entry.path().extension();
        // HEX files that the case itself supplied are checked as well, unlike COFF files below.
        if (entry.is_regular_file() && (ext == ".hex" || ext == ".eep")) {
            hex_files += ' ';
            hex_files += quoted(entry.path());
        }
        const auto relative = fs::relative(entry.path(), work).string();
        // A COFF file supplied as input is not the link's work. Names are compared as text, so the
        // case must write the path without a leading ./ for it to match.
        const bool given =
            std::any_of(c.files.begin(), c.files.end(), [&](const auto& f) { return f.first == relative; });
        if (entry.is_regular_file() && ext == ".cof" && !given) coff_files.push_back(entry.path());
    }
    // Every COFF file a link wrote must hold together, and its code must be
    // the bytes of the HEX file of the same link.
    for (const fs::path& coff : coff_files) {
        fs::path hex = coff;
        hex.replace_extension(".hex");
        std::string args = "check " + quoted(coff);
        if (fs::is_regular_file(hex)) args += " " + quoted(hex);
        auto [rc, output] = run_reader("coff_dump.py", args);
        EXPECT_EQ(rc, 0) << output;
    }
    if (!hex_files.empty()) {
        // hex_files begins with a blank, which separates the first name from the word check.
        auto [rc, output] = run_reader("hex_image.py", "check" + hex_files);
        EXPECT_EQ(rc, 0) << output;
    }
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(tmp)) left.push_back(entry.path().filename().string());
    EXPECT_TRUE(left.empty()) << "files left in TMPDIR: " << ::testing::PrintToString(left);

    std::error_code ignored;
    // With an error code, a failed removal is ignored instead of throwing out of the test.
    fs::remove_all(work, ignored);
    fs::remove_all(tmp, ignored);
    fs::remove_all(capture, ignored);
}

std::vector<fs::path> case_files() {
    std::vector<fs::path> files;
    if (fs::exists(E2E_CASES_DIR))
        for (const auto& entry : fs::directory_iterator(E2E_CASES_DIR))
            if (entry.path().extension() == ".case") files.push_back(entry.path());
    // A directory is read in no particular order; sorting keeps the order of the tests steady.
    std::sort(files.begin(), files.end());
    return files;
}

// googletest allows only letters, digits and underscores here and wants each name once, so
// a-b.case and a_b.case could not stand side by side.
std::string case_name(const ::testing::TestParamInfo<fs::path>& info) {
    std::string name = info.param.stem().string();
    for (char& ch : name)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return name;
}

}  // namespace

// Without this, googletest reports a failure if the list of cases is empty.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(E2E);
// The folder is read when the tests are registered, so a new .case file needs no change here.
INSTANTIATE_TEST_SUITE_P(Cases, E2E, ::testing::ValuesIn(case_files()), case_name);
