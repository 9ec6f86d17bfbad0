#include "desktop/modules/service/module_service.hpp"

namespace qnly::modules::service {

namespace {
ModuleService* build() { return new ModuleService(); }
}  // namespace

constinit const commons::concurrency::Lazy<ModuleService> MODULES_SERVICE{&build};

}  // namespace qnly::modules::service
