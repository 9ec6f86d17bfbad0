// How much heap an update of a large image takes. This executable replaces
// the global operator new/delete with a counting pair: blocks allocated on a
// thread that has counting switched on are tagged, and the live total of
// tagged blocks and its peak are kept, whichever thread frees them. Only the
// thread that runs the update counts, so the in-process fake servers (which
// hold and re-encode the image themselves) stay out of the figure.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commons/concurrency/thread_pool.hpp"
#include "commons/storage/storage.hpp"
#include "commons/tls/https_client.hpp"
#include "desktop/firmware/update.hpp"
#include "desktop/settings/local_settings.hpp"
#include "testkit/app/fake_app.hpp"
#include "testkit/fake_server/fake_server.hpp"
#include "testkit/firmware_server/firmware_server.hpp"
#include "testkit/hub_auth/hub_auth.hpp"
#include "testkit/hub_session/hub_session.hpp"
#include "testkit/pki/test_pki.hpp"
#include "testkit/support/temp_dir.hpp"

namespace {

// Sits directly in front of each block handed out. The alignment makes its size a multiple of the
// strictest ordinary alignment, so the address just after it is as well aligned as what malloc
// returned.
struct alignas(std::max_align_t) Header {
    std::size_t size;
    // Remembered per block, because the thread that frees it may have a different counting state
    // from the one that allocated it.
    bool counted;
};

thread_local bool t_counting = false;
// Atomic, since a tagged block may be freed on a thread that does not count.
std::atomic<std::int64_t> g_live{0};
std::atomic<std::int64_t> g_peak{0};

void* allocate(std::size_t n) {
    // A request for zero bytes still allocates the header, so the result is a distinct non-null
    // pointer, as operator new requires.
    auto* header = static_cast<Header*>(std::malloc(sizeof(Header) + n));
    if (header == nullptr) return nullptr;
    header->size = n;
    header->counted = t_counting;
    if (header->counted) {
        const std::int64_t now =
            g_live.fetch_add(static_cast<std::int64_t>(n)) + static_cast<std::int64_t>(n);
        std::int64_t peak = g_peak.load();
        // A failed exchange reloads peak, so the loop ends once the new total is stored or another
        // thread has stored one at least as high. With a live total of 100, a peak of 120 and a
        // block of 50, now is 150 and the peak becomes 150.
        while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {}
    }
    return header + 1;
}

void* allocate_or_throw(std::size_t n) {
    if (void* p = allocate(n)) return p;
    throw std::bad_alloc();
}

void release(void* p) noexcept {
    if (p == nullptr) return;
    auto* header = static_cast<Header*>(p) - 1;
    // Goes by the block's own tag and size, not by t_counting, so the total stays right whichever
    // thread is here.
    if (header->counted) g_live.fetch_sub(static_cast<std::int64_t>(header->size));
    std::free(header);
}

// Counts what the calling thread allocates while it lives; peak() is the
// highest live total above the total at the start.
class Counting {
  public:
    Counting() : start_(g_live.load()) {
        // The peak restarts at the current live total before counting is switched on, so an
        // earlier, higher peak cannot show up in this measurement.
        g_peak.store(start_);
        t_counting = true;
    }
    // Switches counting off outright and does not restore an earlier state, so one thread should
    // hold only one of these at a time.
    ~Counting() { t_counting = false; }
    Counting(const Counting&) = delete;
    Counting& operator=(const Counting&) = delete;
    std::int64_t peak() const { return g_peak.load() - start_; }

  private:
    std::int64_t start_;
};

}  // namespace

// These forms belong together: each new puts a Header in front of the block and each delete steps
// back over it. The forms taking std::align_val_t are not replaced, so over-aligned blocks have no
// Header and are not counted.
void* operator new(std::size_t n) { return allocate_or_throw(n); }
void* operator new[](std::size_t n) { return allocate_or_throw(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return allocate(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return allocate(n); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
// The size passed in is ignored, since the Header already holds it.
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }

namespace {

namespace fs = std::filesystem;
using commons::cloud::firmware::FirmwareGroup;
using testkit::fake_server::Reply;

TEST(UpdateHeap, ALargeImageIsHeldAtMostTwiceOver) {
    constexpr std::size_t kImage = 32u << 20;
    const auto& pki = testkit::pki::shared();
    const testkit::support::TempDir temp("qnly-fw-heap");
    const fs::path dir = temp.path();
    auto store = commons::storage::open(dir / "storage");
    ASSERT_TRUE(store) << store.error().message();
    auto settings = testkit::hub_session::TestSettings::start(*store, dir / "logs");
    ASSERT_TRUE(settings) << settings.error().message();

    auto hub = testkit::fake_server::FakeServer::start(
        {pki.hub_server.cert_pem, pki.hub_server.key_pem, pki.ca.root().cert_der});
    ASSERT_TRUE(hub);
    auto auth = testkit::hub_auth::HubAuth::install(**hub, "hub-1", "anna");
    // The fake hub keeps only the size of what it receives.
    std::atomic<std::size_t> uploaded{0};
    (*hub)->on("PUT", "/fw/upload", [&](const testkit::fake_server::RecordedRequest& r) {
        uploaded = r.body.size();
        return Reply::text(204, "");
    });
    (*hub)->on("POST", "/fw/flash", auth->protect(Reply::text(204, "")));
    (*hub)->on("POST", "/reboot", auth->protect(Reply::text(204, "")));

    auto firmware = testkit::firmware_server::FakeFirmwareServer::start();
    ASSERT_TRUE(firmware);
    {
        // Built before counting starts and moved into the fake server, so this copy is not part of
        // the figure.
        std::vector<std::uint8_t> image(kImage);
        for (std::size_t i = 0; i < image.size(); ++i)
            image[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 13);
        (*firmware)->add_image(FirmwareGroup::Prod, "big.bin", std::move(image));
    }
    const auto installation = (*firmware)->installation();

    commons::tls::ClientOptions options;
    options.hub_host_name = pki.hub_host_name;
    auto client =
        commons::tls::HttpsClient::create(*commons::tls::read_ca_root(pki.ca.root().cert_der),
                                          *commons::tls::read_identity(pki.client.identity_pem()), options);
    ASSERT_TRUE(client);
    commons::concurrency::ThreadPool pool{2};
    {
        // The inner scope ends the session, which was started on the pool, before the pool is shut
        // down and the settings and storage are released.
        qnly::session::Session session((*settings)->settings(), *client, dir / "storage");
        session.start(pool);
        testkit::hub_session::sign_in(session, *auth, (*hub)->url("/"), "anna");
        testkit::app::FakeApp app;
        qnly::firmware::FirmwareRepository repo;

        std::int64_t peak = 0;
        {
            const Counting counting;
            auto result = qnly::firmware::interface::update_firmware(session, repo, app, installation,
                                                                     "big.bin", FirmwareGroup::Prod);
            ASSERT_TRUE(result) << result.error().display();
            // Copied out while the guard lives, so that the checks below run with counting off and
            // their own allocations do not matter.
            peak = counting.peak();
        }
        // Base64 turns every started group of 3 bytes into 4 characters: 33554432 bytes give
        // 11184811 groups, 44739244 characters, and the JSON around them adds 9.
        EXPECT_EQ(uploaded.load(), (kImage + 2) / 3 * 4 + std::string(R"({"fw":""})").size());
        EXPECT_EQ(app.emitted().size(), 4u);
        EXPECT_GT(peak, static_cast<std::int64_t>(kImage));  // the hook saw the image
        // The bound is 134217728 bytes, four times the image.
        EXPECT_LE(peak, static_cast<std::int64_t>(4 * kImage)) << "peak heap " << peak << " bytes";
    }
    pool.shutdown();
    settings->reset();
    store->reset();
}

}  // namespace
