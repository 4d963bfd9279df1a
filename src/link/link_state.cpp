// The whole state of the link core, cleared at once.

#include "link/link_state.h"

#include "link/areas.h"
#include "link/code_address_table.h"
#include "link/code_mapping.h"
#include "link/coff_writer.h"
#include "link/debug_info.h"
#include "link/definitions.h"
#include "link/diagnostics.h"
#include "link/intel_hex.h"
#include "link/jump_stubs.h"
#include "link/library_search.h"
#include "link/line_reader.h"
#include "link/load_image.h"
#include "link/map_file.h"
#include "link/output_files.h"
#include "link/reachability.h"
#include "link/relocate.h"
#include "link/settings.h"
#include "link/symbols.h"
#include "util/records.h"

void reset_link_state() {
    // The outputs go first, while the rest of the link's state is still in place.
    discard_outputs();
    // Cleared by itself because, unlike the structs below, outputs is not replaced as a whole.
    outputs.coff_file_name.clear();
    map_facts = MapFacts{};
    // Replacing the old state destroys its archive_streams, and StreamCloser then closes each
    // archive, so no module's stream pointer may be used after this.
    library_search = LibrarySearchState{};
    reader = ReaderState{};
    diagnostics = Diagnostics{};
    settings = DriverSettings{};
    area_table = AreaTable{};
    symbol_table = SymbolTable{};
    definitions = Definitions{};
    image_list = ImageList{};
    relocation = Relocation{};
    reachability = Reachability{};
    code_address_table = CodeAddressTable{};
    code_mapping = CodeMapping{};
    jump_stubs = JumpStubs{};
    debug_info = DebugInfo{};
    coff_state = CoffState{};
    // Freed last: structs such as image_list hold plain pointers to records, and by now those
    // pointers have been reset.
    release_records();
}
