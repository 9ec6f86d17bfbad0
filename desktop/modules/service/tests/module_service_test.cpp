/*
 * Tests the module service as the holder of two separately locked things: the module registry,
 * reached through callbacks that run under its lock, and an optional stop sender, which is set,
 * queried and taken by plain calls. The first test looks at the shared instance from several
 * threads. The others build their own service, so the shared one still has no stop sender when it
 * is checked. The last test races reads against writes to show that a read never meets a
 * half-applied update.
 */
#include "desktop/modules/service/module_service.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

namespace {

namespace model = commons::modules::model;
namespace mbed = commons::qhub::mbed::module;
using qnly::modules::service::MODULES_SERVICE;
using qnly::modules::service::ModuleService;
using qnly::modules::service::Stop;
using qnly::modules::state::ModuleRepository;
using namespace std::chrono_literals;

TEST(ModulesService, OneInstanceForEveryThread) {
    std::vector<const ModuleService*> seen(8, nullptr);
    {
        // Each jthread joins in its destructor, so the end of this scope guarantees that all eight
        // slots are written before they are compared. Each thread writes its own slot, which needs
        // no lock.
        std::vector<std::jthread> threads;
        for (std::size_t i = 0; i < seen.size(); ++i)
            threads.emplace_back([&, i] { seen[i] = &*MODULES_SERVICE; });
    }
    for (const auto* p : seen) EXPECT_EQ(p, &*MODULES_SERVICE);
    EXPECT_FALSE(MODULES_SERVICE->has_stop_sender());
}

TEST(ModulesService, TheTwoLocksAreIndependent) {
    ModuleService service;
    auto [tx, rx] = commons::concurrency::unbounded_channel<Stop>();
    // Holding the registry lock never waits for the stop handle's lock, nor the other way round.
    service.read_registry([&](const ModuleRepository&) {
        // This runs while the callback still holds the registry lock. With one common lock the
        // wait would time out after 10 s, and the future's destructor would then block here.
        auto other = std::async(std::launch::async, [&] { service.set_stop_sender(tx); });
        EXPECT_EQ(other.wait_for(10s), std::future_status::ready);
    });
    EXPECT_TRUE(service.has_stop_sender());
}

TEST(ModulesService, ANewStopSenderReplacesAndClosesTheEarlierOne) {
    ModuleService service;
    EXPECT_FALSE(service.take_stop_sender().has_value());
    auto first = commons::concurrency::unbounded_channel<Stop>();
    auto second = commons::concurrency::unbounded_channel<Stop>();
    service.set_stop_sender(std::move(first.first));
    service.set_stop_sender(std::move(second.first));
    // The earlier task's channel has lost its only sender.
    EXPECT_EQ(first.second.recv_for(1s).error(), commons::concurrency::RecvError::Closed);

    // Taking moves the sender out and leaves the service without one; the value sent through it
    // must arrive at the second channel, not the first.
    auto taken = service.take_stop_sender();
    ASSERT_TRUE(taken);
    EXPECT_FALSE(service.has_stop_sender());
    EXPECT_TRUE(taken->send(Stop{}).has_value());
    EXPECT_TRUE(second.second.recv_for(1s).has_value());
}

TEST(ModulesService, ReadersCopyConsistentModulesWhileTheSessionWrites) {
    ModuleService service;
    model::Module m;
    m.id = model::ModuleId("M1");
    service.write_registry([&](ModuleRepository& repo) { repo.add_module(m); });

    std::atomic<bool> done{false};
    // Declared after service and done, so a failed ASSERT that returns early joins the writer
    // before either is destroyed.
    std::jthread writer([&] {
        for (std::int64_t n = 1; n <= 2000; ++n) {
            // The same n goes into registers 1 and 2 and into the uptime, so a torn read would
            // show unequal numbers.
            mbed::MbedModuleUpdate update{"M1", {{1, {n}}, {2, {n}}}, {}, static_cast<std::uint64_t>(n), 0};
            service.write_registry([&](ModuleRepository& repo) { repo.update(update, {}); });
        }
        done.store(true);
    });
    std::size_t reads = 0;
    while (!done.load()) {
        auto copy = service.read_registry([](const ModuleRepository& repo) { return repo.find("M1"); });
        ASSERT_TRUE(copy);
        // The module exists before the writer starts, but it has no registers until the first
        // update.
        if (copy->registers.empty()) continue;
        // Both registers and the uptime come from the same update.
        ASSERT_EQ(copy->registers.at(1), copy->registers.at(2));
        ASSERT_EQ(static_cast<std::uint64_t>(copy->registers.at(1).value), copy->uptime);
        ++reads;
    }
    writer.join();
    EXPECT_EQ(service.read_registry([](const ModuleRepository& repo) { return repo.find("M1")->uptime; }),
              2000u);
}

}  // namespace
