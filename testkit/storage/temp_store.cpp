#include "testkit/storage/temp_store.hpp"

#include <sstream>

namespace testkit::storage {

TempStore::TempStore() : dir_("qnly-store") {
    std::ostringstream err;
    if (auto opened = commons::storage::open(dir_.path(), err)) store_ = std::move(*opened);
}

TempStore::~TempStore() { store_.reset(); }

}  // namespace testkit::storage
