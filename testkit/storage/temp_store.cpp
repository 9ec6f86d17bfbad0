#include "testkit/storage/temp_store.hpp"

#include <random>
#include <sstream>
#include <string>

namespace testkit::storage {

TempStore::TempStore() {
    std::random_device rd;
    dir_ = std::filesystem::temp_directory_path() /
           ("qnly-store-" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(dir_);
    std::ostringstream err;
    if (auto opened = commons::storage::open(dir_, err)) store_ = std::move(*opened);
}

TempStore::~TempStore() {
    store_.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

}  // namespace testkit::storage
