#pragma once
#ifndef QLINK_LAYER_LINK
#error "a header of the link core, included from a layer below it"
#endif
// Files the link opens by name, and its staged outputs.
//
// Outputs of a link (HEX, EEPROM, map, debug, COFF) are written under a
// temporary name in their own directory and renamed into place only when the
// whole link succeeded, all of them or none: a failed link leaves whatever was
// there before and no partial file behind.

#include <cstdio>
#include <string>

// Opens base + "." + extension (or base alone when extension is null); an open
// failure is reported as "cannot create/open '...'" and ends the link.
FILE* open_with_extension(const char* base, const char* extension, const char* mode);

// base + "." + extension, or base alone when extension is null.
std::string compose_file_name(const char* base, const char* extension);

// One output of the link, written under a temporary name (".qlink-XXXXXX")
// in the directory of its final name. open() reports a failure as
// open_with_extension does, under the final name. Nothing appears under the final name before
// commit_outputs(); an output still open when the link fails (or when its
// owner goes away) is removed.
class OutputFile {
public:
    OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile();

    FILE* open(const char* base, const char* extension, const char* mode);
    FILE* stream() const { return stream_; }
    bool is_open() const { return stream_ != nullptr; }
    const std::string& name() const { return final_name_; }

    // Closes the stream (the file stays under its temporary name until
    // commit_outputs). A write error is reported as "cannot write '%s'".
    void close();
    // Closes and renames into place; false (with a counted error) on failure.
    bool commit();
    // Whether the final name can be replaced (it is not a directory); a
    // counted error when not.
    bool replaceable() const;
    // Closes and removes the temporary file.
    void discard();

private:
    FILE* stream_ = nullptr;
    std::string final_name_;
    std::string temp_name_;
    int temp_handle_ = -1;
    bool pending_ = false;  // temp file exists and awaits commit or discard

public:
    OutputFile* next_ = nullptr;  // list of pending outputs; output_files.cpp only
};

// Closes every pending output and checks that each final name can be
// replaced; on a failure (a counted error) every pending output is removed.
// commit_outputs does this itself; a caller that must know beforehand calls it
// first.
bool prepare_outputs();
// Renames every pending output into place, in the order they were opened,
// all or none: on a failure (a counted error) every output already renamed is
// put back as it was. Output errors carry no input label.
bool commit_outputs();
// Removes every pending output.
void discard_outputs();

// The outputs the driver opens before pass one.
struct LinkOutputs {
    OutputFile hex;              // flash Intel HEX ("hex"), text
    OutputFile coff;             // COFF ("cof"), bytes
    std::string coff_file_name;  // "%s.%s" of output_base and "cof"
};

extern LinkOutputs outputs;
