// The load image: code space bytes with a "used" flag each.
//
// Only bytes inside the code window flash_start..flash_end are checked for
// conflicting writes; the window test uses a line's start address for all of its
// bytes, so a line that starts below flash_start (the vectors below a boot
// loader's window, say) is never checked.

#include "link/load_image.h"

#include <cstdio>

#include "link/diagnostics.h"
#include "link/settings.h"
#include "util/failures.h"
#include "util/fatal.h"
#include "util/records.h"

ImageList image_list;

LoadImage* create_load_image(uint8_t fill, uint32_t size) {
    LoadImage* image = new_record<LoadImage>();
    image->id = 0;
    image->size = size;
    image->data.assign(size, fill);
    image->used.assign(size, 0);
    image_list.images = image;
    return image;
}

LoadImage* find_load_image(int id) {
    for (LoadImage* image = image_list.images; image; image = image->next)
        if (image->id == id) return image;
    emit_error("internal error, can't find matching memory map %d", id);
    fatal_exit(1);
}

void store_text_line(int id, uint32_t address, const int32_t* values, const uint8_t* keep, int count) {
    LoadImage* image = find_load_image(id);
    if (uint64_t{address} + static_cast<uint64_t>(count) >= image->size) {
        std::fprintf(stderr, "addr %#x rtcnt %d MAX %#X\n", address, count + 2, image->size);
        internal_check_failed("addr+(rtcnt-2) < image->size", __FILE__, __LINE__);
    }
    const bool in_window = address >= settings.flash_start && address < settings.flash_end;
    uint32_t p = address;
    for (int i = 0; i < count; ++i) {
        if (!keep[i]) continue;
        const uint8_t b = static_cast<uint8_t>(values[i]);
        if (in_window && image->used[p] && image->data[p] != b)
            emit_error("Code address %#x already contains a value", p);
        image->data[p] = b;
        image->used[p] = 1;
        ++p;
    }
}
