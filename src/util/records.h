#pragma once
// Link records (headers, areas, segments, symbols, ...) live until the process
// ends and are never freed one by one. new_record() hands out a value-initialised
// record owned by a process-wide store, so nothing leaks and a test can drop
// every record at once with release_records().

#include <memory>
#include <utility>
#include <vector>

namespace records_detail {
struct Holder {
    virtual ~Holder() = default;
};
template <class T>
struct TypedHolder : Holder {
    T value{};
};
std::vector<std::unique_ptr<Holder>>& store();
}  // namespace records_detail

template <class T>
T* new_record() {
    auto holder = std::make_unique<records_detail::TypedHolder<T>>();
    T* p = &holder->value;
    records_detail::store().push_back(std::move(holder));
    return p;
}

// Frees every record made so far; only for tests that reset the whole state.
void release_records();
