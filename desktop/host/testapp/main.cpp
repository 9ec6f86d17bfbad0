// The real window with the test command table: driven by the end-to-end test
// through WebDriver and by the window benchmark.
#include "commons/concurrency/thread_pool.hpp"
#include "commons/logger/log.hpp"
#include "desktop/context/app_context.hpp"
#include "desktop/host/host.hpp"
#include "desktop/host/testapp/test_commands.hpp"
#include "desktop/web/embedded_assets.hpp"

#include <cstdio>
#include <memory>
#include <string>

namespace {
// Everything the layer logs goes to standard error, for the test's output.
class StderrSink final : public commons::logger::Sink {
  public:
    bool enabled(commons::logger::Level level, std::string_view) const override {
        return level <= commons::logger::Level::Debug;
    }
    void write(const commons::logger::Record& r) override {
        std::fprintf(stderr, "[%s][%.*s] %.*s\n", std::string(commons::logger::level_name(r.level)).c_str(),
                     int(r.target.size()), r.target.data(), int(r.message.size()), r.message.data());
    }
};
}  // namespace

int main(int argc, char** argv) {
    commons::logger::install_sink(std::make_shared<StderrSink>());
    auto options = qnly::host::take_host_args(argc, argv);
    auto context = qnly::context::build_context(qnly::web::embedded_assets());
    commons::concurrency::ThreadPool runtime;
    qnly::context::RuntimeExecutor tasks(runtime);
    qnly::host::Host host(std::move(context), qnly::host::testapp::test_invoke_handler(tasks), tasks,
                          options);
    const int status = qnly::host::run_and_restart(host);
    // The tasks go before the host they answer to.
    runtime.shutdown();
    return status;
}
