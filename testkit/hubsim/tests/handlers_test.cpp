// The hub's logic deployment, firmware stages and restart events as pure
// steps on the seed's state: what each request answers, and what the state
// then holds.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "commons/events/event.hpp"
#include "commons/json/record.hpp"
#include "commons/json/text.hpp"
#include "commons/logic/block/records.hpp"
#include "commons/text/base64.hpp"
#include "qulang/lib/compiler.hpp"
#include "testkit/hubsim/firmware_image.hpp"
#include "testkit/hubsim/handlers.hpp"
#include "testkit/hubsim/state.hpp"
#include "testkit/hubsim/tokens.hpp"

namespace {

namespace json = commons::json;
namespace firmware = testkit::hubsim::firmware;
using testkit::hubsim::Answer;
using testkit::hubsim::Request;
using testkit::hubsim::State;

// The time given to every step and to the token issued in SetUp. Because issue and check fall on
// the same second the token never ages, and event times and the hub's "fwt" can be compared
// exactly.
constexpr std::uint64_t kT0 = 1'765'000'000;
// A source that compiles. Its line breaks matter: they have to survive JSON escaping on the way
// in, since the commit test compares the stored source with this text byte for byte.
constexpr std::string_view kGoodSource = "extern fn value() {\n  return 1\n}\n";
constexpr std::string_view kProgramId = "8d3c1a52-7e0b-4f6a-9b1d-2c3e4f5a6b7c";

// Builds a refusal in the "STATUS BODY" form that send returns. Without a code the key is left out
// altogether, not written as null: problem(400, 9, -6) ends in `"instance":9,"code":-6}`, while
// problem(400, 9) would end in `"instance":9}`.
std::string problem(unsigned status, int instance, std::optional<int> code = std::nullopt) {
    return fmt::format(
        R"({} {{"type":"about:blank","title":null,"status":{},"detail":null,"instance":{}{}}})", status,
        status, instance, code ? fmt::format(R"(,"code":{})", *code) : "");
}

// The source is put through the JSON writer, which adds the quotes and escapes, so its placeholder
// stands without quotes. The id is pasted in raw between quotes and must therefore need no
// escaping.
std::string program_body(std::string_view source) {
    return fmt::format(R"({{"mdata":{{"id":"{}","c":[],"s":[],"i":[],"o":[]}},"source":{}}})", kProgramId,
                       json::compact(json::Value::from_string(std::string(source))));
}

// Each test gets its own State from the seed and calls the handler directly, with no server or
// thread between. Tests may therefore look into the state, or change it, between two requests.
class HubStepsTest : public ::testing::Test {
  public:
    void SetUp() override {
        auto seed = State::from_fixture(testkit::hubsim::builtin_seed());
        ASSERT_TRUE(seed) << seed.error().message();
        state = std::move(*seed);
        // Both keys are set before anything uses them: the signing key has to be in place when the
        // token below is issued, and the firmware tests build their images with the key held in
        // the state.
        state.tokens.signing_key = "key-for-tests";
        state.firmware_key = "firmware-key-for-tests";
        access = "Bearer " + testkit::hubsim::issue_pair(state, "admin", kT0).access;
    }

    // Sends one request as the admin at kT0. A missing `tx` means no transaction header at all,
    // which the hub answers differently from a header with a wrong or unreadable value.
    Answer step(std::string_view method, std::string_view target, std::string body = {},
                std::optional<std::string> tx = std::nullopt) {
        return testkit::hubsim::handle(state, kT0,
                                       Request{std::string(method), std::string(target), access, tx, body});
    }
    // "STATUS BODY"
    std::string send(std::string_view method, std::string_view target, std::string body = {},
                     std::optional<std::string> tx = std::nullopt) {
        // An answer without a body still gets the separating space, so a plain success reads "204
        // " and the expected strings need that trailing space.
        auto a = step(method, target, std::move(body), std::move(tx));
        return fmt::format("{} {}", a.status, a.body);
    }
    // Opens a transaction and hands back the id from the answer's header. A function that returns
    // a value can't use ASSERT, so a missing header is recorded as a failure and an empty id is
    // returned.
    std::string start() {
        auto a = step("POST", "/v1/config/deploy/start");
        EXPECT_EQ(a.status, 204u);
        for (const auto& [name, value] : a.headers)
            if (name == testkit::hubsim::kTransactionHeader) return value;
        ADD_FAILURE() << "no transaction id";
        return {};
    }

    State state;
    std::string access;
};

TEST_F(HubStepsTest, TheSeedsLogicReadsAsTheApplicationsConfiguration) {
    auto got = step("GET", "/v1/config");
    ASSERT_EQ(got.status, 200u);
    auto config = commons::logic::block::from_text<commons::logic::block::LogicConfig>(got.body);
    ASSERT_TRUE(config) << config.error().message();
    ASSERT_EQ(config->groups.size(), 1u);
    // This has to stop the test when it fails, because blocks[2] is read by position below. The
    // relay must stay third in the seed's logic.
    ASSERT_EQ(config->blocks.size(), 3u);
    EXPECT_EQ(config->links.size(), 2u);
    const auto& relay = config->blocks[2];
    EXPECT_EQ(relay.descriptor_id.name, "relay");
    ASSERT_TRUE(relay.io_register && relay.io_register->id);
    EXPECT_NE(state.module(*relay.io_register->id), nullptr);
    EXPECT_EQ(state.module(*relay.io_register->id)->t, 2u);
}

// The refused requests come before the two accepted ones, all against the same open transaction.
// So the table also shows that a refusal, even a compile error, does not end the transaction or
// spoil it for later steps.
TEST_F(HubStepsTest, TheTransactionAnswersEveryStepByItsId) {
    const std::string before = send("GET", "/v1/config");
    const std::string config = R"({"groups":[],"blocks":[],"links":[]})";
    qulang::Compiler compiler;
    ASSERT_FALSE(compiler.compile("x = = 1"));
    // The expected code is taken from the compiler itself for the same broken source, so the test
    // follows the compiler's numbering instead of fixing a number here.
    const int compile_code = compiler.get_compile_error_code();

    const std::string first = start();
    const std::string stale = first;
    // Only one transaction is open at a time. Starting this one makes the first id stale, which is
    // then answered with -7, the same as a header that is no number; a missing header gets -6.
    const std::string id = start();  // abandons the first
    EXPECT_NE(id, stale);

    struct Case {
        std::string_view what, method, path;
        std::string body;
        std::optional<std::string> tx;
        std::string expected;
    };
    const Case cases[] = {
        {"blocks, no id", "POST", "/v1/config/deploy/blocks", config, std::nullopt, problem(400, 9, -6)},
        {"blocks, stale id", "POST", "/v1/config/deploy/blocks", config, stale, problem(400, 9, -7)},
        {"blocks, not a number", "POST", "/v1/config/deploy/blocks", config, "x", problem(400, 9, -7)},
        {"blocks, not a configuration", "POST", "/v1/config/deploy/blocks", R"({"groups":1})", id,
         problem(400, 9, -5)},
        {"program, no id", "PUT", "/v1/config/deploy/program", program_body(kGoodSource), std::nullopt,
         problem(400, 9, -6)},
        {"program, stale id", "PUT", "/v1/config/deploy/program", program_body(kGoodSource), stale,
         problem(400, 9, -7)},
        {"program, compile error", "PUT", "/v1/config/deploy/program", program_body("x = = 1"), id,
         problem(400, 4, compile_code)},
        {"end, no id", "POST", "/v1/config/deploy/end", "", std::nullopt, problem(400, 9, -6)},
        {"end, stale id", "POST", "/v1/config/deploy/end", "", stale, problem(400, 9, -7)},
        {"blocks", "POST", "/v1/config/deploy/blocks", config, id, "204 "},
        {"program", "PUT", "/v1/config/deploy/program", program_body(kGoodSource), id, "204 "},
    };
    for (const auto& c : cases) EXPECT_EQ(send(c.method, c.path, c.body, c.tx), c.expected) << c.what;

    // Nothing shows before the end.
    EXPECT_EQ(send("GET", "/v1/config"), before);
    // The accepted blocks and program are only pending at this point; the end request puts both in
    // place together.
    EXPECT_TRUE(state.programs.empty());
    EXPECT_EQ(send("POST", "/v1/config/deploy/end", "", id), "204 ");
    // The configuration comes back exactly as it was sent, byte for byte, not rewritten from
    // parsed records.
    EXPECT_EQ(send("GET", "/v1/config"), "200 " + config);
    ASSERT_EQ(state.programs.size(), 1u);
    EXPECT_EQ(state.programs[0].mdata.id, kProgramId);
    EXPECT_EQ(state.programs[0].source, kGoodSource);
    // An ended transaction is gone.
    EXPECT_EQ(send("POST", "/v1/config/deploy/end", "", id), problem(400, 9, -7));
}

TEST_F(HubStepsTest, AnAbandonedOrFailedDeploymentLeavesTheConfigurationAsItWas) {
    const std::string before = send("GET", "/v1/config");
    const std::string first = start();
    EXPECT_EQ(send("POST", "/v1/config/deploy/blocks", R"({"groups":[],"blocks":[],"links":[]})", first),
              "204 ");
    EXPECT_EQ(send("PUT", "/v1/config/deploy/program", program_body(kGoodSource), first), "204 ");
    // Starting again throws away the blocks and the program sent under the first id, and ending
    // the first is refused from here on.
    const std::string second = start();
    EXPECT_EQ(send("POST", "/v1/config/deploy/end", "", first), problem(400, 9, -7));
    // Ending the new one commits only what it was given: nothing.
    EXPECT_EQ(send("POST", "/v1/config/deploy/end", "", second), "204 ");
    // An empty transaction keeps the earlier configuration. If the end copied pending blocks that
    // were never sent, this read would come back empty.
    EXPECT_EQ(send("GET", "/v1/config"), before);
    EXPECT_TRUE(state.programs.empty());
}

TEST_F(HubStepsTest, TheCommittedLogicSurvivesTheFixtureForm) {
    const std::string id = start();
    const std::string config = R"({"groups":[],"blocks":[],"links":[]})";
    ASSERT_EQ(send("POST", "/v1/config/deploy/blocks", config, id), "204 ");
    ASSERT_EQ(send("PUT", "/v1/config/deploy/program", program_body(kGoodSource), id), "204 ");
    ASSERT_EQ(send("POST", "/v1/config/deploy/end", "", id), "204 ");
    // Writes the state out and reads it into a second one, so a field missing from either
    // direction shows up as a difference below.
    auto again = State::from_fixture(state.to_fixture());
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_EQ(again->logic, config);
    ASSERT_EQ(again->programs.size(), 1u);
    EXPECT_EQ(again->programs[0].mdata, state.programs[0].mdata);
    EXPECT_EQ(again->programs[0].source, state.programs[0].source);
}

// Wraps an image as the upload body. The two padding forms differ only when the image length is
// not a multiple of 3, so a test of refused unpadded text needs such a length.
std::string upload_body(std::span<const std::uint8_t> image, bool padded = true) {
    return fmt::format(R"({{"fw":"{}"}})",
                       commons::text::base64_encode(image, commons::text::Base64Alphabet::Standard,
                                                    padded ? commons::text::Base64Padding::Padded
                                                           : commons::text::Base64Padding::Unpadded));
}

TEST_F(HubStepsTest, FlashingChecksTheUploadedImage) {
    constexpr std::uint64_t kNew = 0x0103000000000abcull;
    // 148 is 49 times 3 plus 1, so the padded text ends in two "=" signs and the unpadded form
    // really differs. With a length divisible by 3 the first row below would be accepted.
    const auto good = firmware::make_image(state.firmware_key, {1, kNew}, 100);  // 148 bytes: padding
    auto changed = good;
    changed[40] ^= 1;
    auto foreign = firmware::make_image("another run's key", {1, kNew}, 100);
    auto for_a_relay = firmware::make_image(state.firmware_key, {2, kNew}, 100);
    auto headless = good;
    // Spoiling the very first byte answers 5, like an image that is too short or for another kind,
    // whereas the changed byte 40 and the foreign key answer 2.
    headless[0] = 'X';

    EXPECT_EQ(send("POST", "/fw/flash"), problem(400, 10, 1));
    struct Case {
        std::string_view what;
        std::string upload;
        std::string upload_answer;
        std::string flash_answer;
    };
    const Case cases[] = {
        {"unpadded base64", upload_body(good, false), problem(400, 9, -4), problem(400, 10, 1)},
        {"a changed byte", upload_body(changed), "204 ", problem(400, 10, 2)},
        {"another key", upload_body(foreign), "204 ", problem(400, 10, 2)},
        {"no header", upload_body(headless), "204 ", problem(400, 10, 5)},
        {"too short", upload_body(std::vector<std::uint8_t>(10, 0)), "204 ", problem(400, 10, 5)},
        {"another module kind", upload_body(for_a_relay), "204 ", problem(400, 10, 5)},
    };
    // The upload takes whatever decodes as base64; the image itself is judged only at the flash.
    // That is why broken images get 204 first and their refusal second.
    for (const auto& c : cases) {
        EXPECT_EQ(send("PUT", "/fw/upload", c.upload), c.upload_answer) << c.what;
        EXPECT_EQ(send("POST", "/fw/flash"), c.flash_answer) << c.what;
        // Empties the upload slot so that the next row can't be judged by an image left over from
        // this one.
        state.uploaded.reset();
    }
    // Kept to show that flashing alone leaves the running version as it was. The successful flash
    // uses up the upload, so a second one answers 1 again, and only the reboot moves the version.
    const std::uint64_t old = state.modules.front().fw;
    ASSERT_EQ(send("PUT", "/fw/upload", upload_body(good)), "204 ");
    ASSERT_EQ(send("POST", "/fw/flash"), "204 ");
    // Flashed, not yet running.
    EXPECT_EQ(state.modules.front().fw, old);
    EXPECT_EQ(send("POST", "/fw/flash"), problem(400, 10, 1));

    // The reboot puts the flashed version in force, stamps its time from the hub clock and sets
    // the uptime to zero. drop_sessions is how the pure step asks for the open connections to be
    // ended.
    auto rebooted = step("POST", "/reboot");
    EXPECT_EQ(rebooted.status, 204u);
    EXPECT_TRUE(rebooted.drop_sessions);
    EXPECT_EQ(state.modules.front().fw, kNew);
    EXPECT_EQ(state.modules.front().fwt, kT0);
    EXPECT_EQ(state.modules.front().up, 0u);
}

TEST_F(HubStepsTest, RestartsLeaveTheModuleRestartedEvent) {
    const std::size_t before = state.events.size();
    struct Case {
        std::string_view what, path, module;
        bool drops;
    };
    // The hub can be restarted by its own id or by the short route, and both must end the
    // sessions. Restarting another module leaves them open.
    const Case cases[] = {
        {"a module", "/v1/modules/2000000001/reboot", "2000000001", false},
        {"the hub by its id", "/v1/modules/1000000001/reboot", "1000000001", true},
        {"the hub", "/reboot", "1000000001", true},
    };
    for (const auto& c : cases) {
        auto a = step("POST", c.path);
        EXPECT_EQ(a.status, 204u) << c.what;
        EXPECT_EQ(a.drop_sessions, c.drops) << c.what;
        // A restart yields two frames, and the event is the second, so the size is checked before
        // frames[1] is read.
        ASSERT_EQ(a.frames.size(), 2u) << c.what;
        auto pushed = json::parse(a.frames[1]);
        ASSERT_TRUE(pushed);
        EXPECT_EQ(pushed->find("t")->as_string(), "e") << c.what;
        auto event = json::read<commons::events::Event>(*pushed->find("v"), json::Origin::Text);
        ASSERT_TRUE(event) << event.error().message();
        EXPECT_EQ(event->k, (commons::events::EventKey{commons::events::EventSeverity::Info, 1, 1}))
            << c.what;
        EXPECT_EQ(event->m.value, c.module) << c.what;
        EXPECT_EQ(event->t, kT0) << c.what;
        // The frame and the stored list must hold the same record, counter included, or a client
        // that listens and one that fetches the list would see different events.
        EXPECT_EQ(json::compact(state.events.back()), json::compact(*pushed->find("v"))) << c.what;
    }
    // One event for each of the three restarts. With the seed's three events, whose last counter
    // is 3, the newest event ends up with counter 6.
    ASSERT_EQ(state.events.size(), before + 3);
    auto listed = step("GET", "/v1/events");
    auto events = commons::events::read_events(listed.body);
    ASSERT_TRUE(events) << events.error().message();
    // Counters go on from the hub's last one.
    EXPECT_EQ(events->back().c, events->at(before - 1).c + 3);
}

TEST_F(HubStepsTest, AddedEventsAreCheckedByTheApplicationsReader) {
    struct Case {
        std::string_view text;
        bool accepted;
    };
    // The first row has no counter and is accepted; the second brings its own. The refused ones
    // have a severity outside the known ones, a detail value that is a number instead of a string,
    // and an array in place of an object.
    const Case cases[] = {
        {R"({"t":1765000100,"k":{"s":0,"g":2,"c":2},"m":"5000000001","d":[{"n":0,"v":"3"}]})", true},
        {R"({"t":1765000100,"k":{"s":2,"g":9,"c":9},"c":77,"m":"1000000001","d":null})", true},
        {R"({"t":1765000100,"k":{"s":7,"g":1,"c":1},"m":"1000000001"})", false},
        {R"({"t":1765000100,"k":{"s":0,"g":2,"c":2},"m":"5000000001","d":[{"n":0,"v":3}]})", false},
        {R"([1,2])", false},
    };
    for (const auto& c : cases) {
        const std::size_t before = state.events.size();
        auto value = json::parse(c.text);
        ASSERT_TRUE(value);
        auto frame = testkit::hubsim::add_event(state, *value);
        EXPECT_EQ(frame.has_value(), c.accepted) << c.text;
        // A refused event must leave the list as it was, so the length grows by one only for
        // accepted rows.
        EXPECT_EQ(state.events.size(), before + (c.accepted ? 1 : 0)) << c.text;
    }
    // The last accepted row gave its own counter, and it is kept instead of being replaced by the
    // next number in line.
    EXPECT_EQ(state.events.back().find("c")->as_u64(), 77u);
}

}  // namespace
