#include "util/records.h"

namespace records_detail {
std::vector<std::unique_ptr<Holder>>& store() {
    static std::vector<std::unique_ptr<Holder>> all;
    return all;
}
}  // namespace records_detail

void release_records() { records_detail::store().clear(); }
