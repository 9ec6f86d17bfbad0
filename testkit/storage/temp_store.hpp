// A real SQLite store in a fresh temporary directory, removed with it.
#pragma once

#include <filesystem>
#include <memory>

#include "commons/storage/storage.hpp"
#include "testkit/support/temp_dir.hpp"

namespace testkit::storage {

class TempStore {
  public:
    TempStore();
    ~TempStore();
    TempStore(const TempStore&) = delete;
    TempStore& operator=(const TempStore&) = delete;

    // Null only when the store could not be opened (the test then fails).
    const std::shared_ptr<commons::storage::Storage>& store() const { return store_; }
    const std::filesystem::path& dir() const { return dir_.path(); }

  private:
    testkit::support::TempDir dir_;  // outlives the store: members end in reverse order
    std::shared_ptr<commons::storage::Storage> store_;
};

}  // namespace testkit::storage
