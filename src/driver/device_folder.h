#pragma once
#ifndef QLINK_LAYER_DRIVER
#error "a header of the driver, included from a layer below it"
#endif
// Where this qlink's device files are, and how a response file is found
// among them.
//
// A device file is a response file "<mcu>.rsp". An installed qlink
// (<prefix>/bin/qlink) has them in <prefix>/share/qlink/devices, found from
// the program's own location, so a moved or unpacked installation finds its
// own; the qlink of a build tree has the build's avr/devices. A response
// file named without a folder that is not there as given is looked for in
// that folder, so "qlink @atmega328p.rsp main.o" works from any folder.

#include <cstdio>
#include <string>

// The folder of this qlink's device files: the build tree's when this is the
// build tree's qlink, else the installed layout beside the program. Empty
// when the program's own path cannot be learnt. The folder need not exist.
std::string device_folder();

// Where a response file that cannot be opened as named is looked for next:
// folder/name for a name without "/" (and a known folder), else empty.
std::string device_file_candidate(const std::string& name, const std::string& folder);

// After "can't open file <name>": says where else the file was looked for,
// and for a device file named with a folder where this qlink's are.
void report_missing_response_file(FILE* out, const std::string& name, const std::string& folder);
