// The two passes of a link and the steps between them.

#include "link/passes.h"

#include <cstdio>

#include "link/areas.h"
#include "link/definitions.h"
#include "link/dispatch.h"
#include "link/jump_stubs.h"
#include "link/line_reader.h"
#include "link/load_image.h"
#include "link/reachability.h"
#include "link/settings.h"
#include "link/symbols.h"

void run_pass(int pass) {
    settings.current_pass = pass;
    reset_reader();
    while (read_next_line()) dispatch_line();
    close_reader();
}

void between_passes() {
    apply_global_definitions();
    apply_base_definitions();
    remove_unreachable_pieces();
    const PlacementSnapshot before_placement = save_placement();
    link_areas();
    place_jump_stubs(before_placement);
    // The image covers the code space rounded up to 64 KiB, with room for a
    // line that starts just below its end.
    if (settings.image_size == 0) settings.image_size = ((settings.flash_end + 0xFFFFu) & ~0xFFFFu) + 100;
    create_load_image(settings.fill_byte, settings.image_size);
    write_jump_stubs();
    check_undefined_symbols(stderr);
}
