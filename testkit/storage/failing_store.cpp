#include "testkit/storage/failing_store.hpp"

namespace testkit::storage {

using commons::error::fail;

std::size_t FailingStore::writes() const {
    std::lock_guard lock(mutex_);
    return writes_;
}

bool FailingStore::fails_now() {
    std::lock_guard lock(mutex_);
    return writes_++ >= fail_from_;
}

std::string FailingStore::debug_text() const {
    return "FailingStore { inner: " + inner_->debug_text() + " }";
}

commons::error::Result<void> FailingStore::clear() {
    if (fails_now()) return fail(kError);
    return inner_->clear();
}

commons::error::Result<std::optional<std::string>> FailingStore::set(std::string_view key,
                                                                     std::string_view value) {
    if (fails_now()) return fail(kError);
    return inner_->set(key, value);
}

commons::error::Result<std::optional<std::string>> FailingStore::remove(std::string_view key) {
    if (fails_now()) return fail(kError);
    return inner_->remove(key);
}

commons::error::Result<void> FailingStore::replace_all(std::span<const Entry> entries) {
    if (fails_now()) return fail(kError);
    return inner_->replace_all(entries);
}

commons::error::Result<void> FailingStore::apply(std::span<const Change> changes) {
    if (fails_now()) return fail(kError);
    return inner_->apply(changes);
}

}  // namespace testkit::storage
