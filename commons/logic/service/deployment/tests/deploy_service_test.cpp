// Deployment data: the block check by its messages, the check and programs
// over the service, and the configuration document.
#include <fstream>

#include "commons/json/text.hpp"
#include "commons/logic/service/deployment/deploy_service.hpp"
#include "testkit/library/git_fixture.hpp"
#include "testkit/logic_service/service_fixture.hpp"

namespace {

using namespace service_fixture;
using commons::logic::service::deployment::check_block;
using commons::logic::service::deployment::LogicBlockDeployService;
using R = db::LogicBlockDescriptorVariableValidationType;

// A rule has either a fixed bound or the id of another variable to compare with. When both are
// given, the check uses the id.
db::LogicBlockDescriptorVariableValidationRule rule(R type, std::optional<double> value,
                                                    std::optional<std::string> config_id = std::nullopt) {
    return {type, value, std::move(config_id)};
}

// Takes the variable by value and returns the changed copy, so calls can be nested, as for
// "target" below.
db::LogicBlockDescriptorVariable with_rules(
    db::LogicBlockDescriptorVariable v, std::vector<db::LogicBlockDescriptorVariableValidationRule> rules) {
    v.validation = db::LogicBlockDescriptorVariableValidation{std::move(rules)};
    return v;
}

// The values are option texts such as "heat", not the indexes under which an enum is stored.
db::LogicBlockDescriptorVariable visible(db::LogicBlockDescriptorVariable v, std::string config_id,
                                         std::vector<std::string> values) {
    v.visible_when = db::LogicBlockDescriptorVariableVisibleWhen{std::move(config_id), std::move(values)};
    return v;
}

// "acme:thermo:1", a register output block.
db::LogicBlockDescriptor thermo() {
    // Each variable reaches a different branch of the check. "target" has two fixed bounds and
    // shows only for "heat", "low" is measured against "high", and "note" may be empty while "key"
    // may not. "extra" depends on a variable the descriptor does not have, so it stays hidden and
    // its absence is never reported.
    db::LogicBlockDescriptor d;
    d.id = {"acme", "thermo", 1};
    d.name = "Thermo";
    d.group = db::LogicBlockType::Output;
    d.io_type = db::LogicBlockIOType::Register;
    auto mode = var("mode", T::Enum, "0");
    // Index 1 is "heat", so a stored mode of "1" shows "target" and "0" hides it.
    mode.values = {"off", "heat"};
    d.config = {
        mode,
        visible(with_rules(var("target", T::Number), {rule(R::Gte, 0), rule(R::Lte, 100)}), "mode", {"heat"}),
        with_rules(var("low", T::Number), {rule(R::Lt, std::nullopt, "high")}),
        var("high", T::Number),
        var("note", T::String),
        with_rules(var("key", T::String), {rule(R::Required, std::nullopt)}),
        with_rules(var("flag", T::Boolean), {rule(R::Eq, 1)}),
        visible(var("extra", T::Number), "nowhere", {"x"}),
    };
    return d;
}

// A block with every check passing; cases change it.
LogicBlock good() {
    // Mode "1" shows "target", and 20 lies within 0 to 100; 1 is below 2; "true" counts as 1 for
    // the Eq rule. "note" is empty on purpose and "extra" is left out, as neither may cause a
    // message.
    LogicBlock b = block("t1", thermo().id,
                         {{"mode", "1"},
                          {"target", "20"},
                          {"low", "1"},
                          {"high", "2"},
                          {"note", ""},
                          {"key", "k"},
                          {"flag", "true"}});
    b.group = db::LogicBlockType::Output;
    b.name = "Hall";
    b.io_type = db::LogicBlockIOType::Register;
    // The check wants a type other than 0 and the presence of an id and a register; the particular
    // values do not matter to it.
    b.io_register = IOPointer{7, std::string("m1"), 3};
    return b;
}

// The full list is compared, so an additional message or a changed order fails a case just as a
// missing message does.
TEST(CheckBlock, MessagesByCase) {
    struct Case {
        std::string name;
        std::function<void(LogicBlock&)> change;
        std::vector<std::string> messages;
    };
    // The inner lambda copies key and value, because it is called long after the parameters of
    // this call are gone.
    const auto set = [](std::string key, std::string value) {
        return [key, value](LogicBlock& b) { b.config[key] = value; };
    };
    const Case cases[] = {
        {"all good", [](LogicBlock&) {}, {}},
        {"no binding", [](LogicBlock& b) { b.io_register.reset(); }, {"missing I/O in block 'Hall'"}},
        {"type 0", [](LogicBlock& b) { b.io_register->type = 0; }, {"missing I/O in block 'Hall'"}},
        {"no register",
         [](LogicBlock& b) { b.io_register->register_.reset(); },
         {"missing I/O in block 'Hall'"}},
        {"no module id", [](LogicBlock& b) { b.io_register->id.reset(); }, {"missing I/O in block 'Hall'"}},
        {"not a register block",
         [](LogicBlock& b) {
             // The binding is removed as well, to show that only register blocks need one.
             b.io_type = db::LogicBlockIOType::Constant;
             b.io_register.reset();
         },
         {}},
        {"blank name labelled by descriptor",
         [](LogicBlock& b) {
             // White space alone does not count as a name. The label is then "thermo" from the
             // descriptor id, not "Thermo" from the descriptor.
             b.name = " \t";
             b.io_register.reset();
         },
         {"missing I/O in block 'thermo'"}},
        {"empty name",
         [](LogicBlock& b) {
             // Erasing the key covers an absent value; other cases cover a value that is present
             // but empty.
             b.name = "";
             b.config.erase("key");
         },
         {"missing value for config 'key' in block 'thermo'"}},
        {"above lte", set("target", "150"), {"Validation failed for block 'Hall' config 'target'"}},
        {"below gte", set("target", "-1"), {"Validation failed for block 'Hall' config 'target'"}},
        {"not a number passes", set("target", "warm"), {}},
        {"plus sign read", set("target", "+150"), {"Validation failed for block 'Hall' config 'target'"}},
        {"missing number", set("high", ""), {"missing value for config 'high' in block 'Hall'"}},
        {"lt against other value", set("low", "3"), {"Validation failed for block 'Hall' config 'low'"}},
        {"lt skipped when other empty",
         [](LogicBlock& b) {
             // With "high" at "2" this "low" would fail. Here the rule has no bound, so only the
             // missing "high" is reported.
             b.config["low"] = "3";
             b.config["high"] = "";
         },
         {"missing value for config 'high' in block 'Hall'"}},
        {"lt skipped when other not a number",
         [](LogicBlock& b) {
             // "x" is not empty, so "high" is not missing, but it gives no number to compare with
             // and "low" passes too.
             b.config["low"] = "3";
             b.config["high"] = "x";
         },
         {}},
        {"empty string without required", set("note", ""), {}},
        {"empty string with required", set("key", ""), {"missing value for config 'key' in block 'Hall'"}},
        {"false read as 0", set("flag", "false"), {"Validation failed for block 'Hall' config 'flag'"}},
        {"true read as 1", set("flag", "true"), {}},
        {"enum index 0 hides",
         [](LogicBlock& b) {
             // Index 0 is "off", which is not in the list for "target", so 500 is never compared
             // with the limit of 100.
             b.config["mode"] = "0";
             b.config["target"] = "500";
         },
         {}},
        {"enum index beyond hides",
         [](LogicBlock& b) {
             // There are two options, so index 7 names none of them and the dependent variable is
             // hidden, not reported as an error.
             b.config["mode"] = "7";
             b.config["target"] = "500";
         },
         {}},
        {"enum index with plus shows",
         [](LogicBlock& b) {
             // The sign is accepted and "+1" reads as index 1, so "target" is shown and 500 fails
             // the limit.
             b.config["mode"] = "+1";
             b.config["target"] = "500";
         },
         {"Validation failed for block 'Hall' config 'target'"}},
        {"enum text is no index",
         [](LogicBlock& b) {
             // The text of an option is not its stored form. It does not parse as an index, so
             // "target" is hidden and its empty value goes unreported.
             b.config["mode"] = "heat";
             b.config["target"] = "";
         },
         {}},
        {"hidden missing value not reported",
         [](LogicBlock& b) {
             b.config["mode"] = "0";
             b.config.erase("target");
         },
         {}},
        {"shown missing value reported",
         [](LogicBlock& b) { b.config.erase("target"); },
         {"missing value for config 'target' in block 'Hall'"}},
        {"order: I/O, missing, validation",
         [](LogicBlock& b) {
             // All three stages speak at once. "high" comes before "key" because the descriptor
             // lists it first, 150 exceeds 100, and "0" is not 1. "low" stays silent, since its
             // bound is the empty "high".
             b.io_register.reset();
             b.config["target"] = "150";
             b.config["key"] = "";
             b.config["high"] = "";
             b.config["flag"] = "0";
         },
         {"missing I/O in block 'Hall'", "missing value for config 'high' in block 'Hall'",
          "missing value for config 'key' in block 'Hall'",
          "Validation failed for block 'Hall' config 'target'",
          "Validation failed for block 'Hall' config 'flag'"}},
    };
    for (const auto& c : cases) {
        // Every case starts from a new block, so no change carries over to the next.
        LogicBlock b = good();
        c.change(b);
        EXPECT_EQ(check_block(b, thermo()), c.messages) << c.name;
    }
}

class DeployService : public ServiceTest {
  protected:
    // The base must be set up first, because it provides the repositories the service is built
    // from. They are shared pointers, so blocks and descriptors added later by a test are visible
    // to the service too.
    void SetUp() override {
        ServiceTest::SetUp();
        add(thermo());
        deploy = std::make_shared<LogicBlockDeployService>(rooms, links, blocks, registry);
    }
    std::shared_ptr<LogicBlockDeployService> deploy;
};

// An empty repository is a success with an empty list, not an error.
TEST_F(DeployService, NothingHeldChecksAndPreparesNothing) {
    EXPECT_TRUE(deploy->check_config());
    const auto programs = deploy->prepare_programs();
    ASSERT_TRUE(programs);
    EXPECT_TRUE(programs->empty());
}

TEST_F(DeployService, CheckJoinsEveryMessageAndSkipsUnknownDescriptors) {
    // Two problems in one block show the joining by "; ".
    auto bad = good();
    bad.io_register.reset();
    bad.config["key"] = "";
    ASSERT_TRUE(service->create_block(kHub, bad));
    // This block adds nothing to the expected text: the check passes over a descriptor it cannot
    // find and leaves that error to prepare_programs.
    ASSERT_TRUE(service->create_block(kHub, block("u", {"acme", "unknown", 1})));
    const auto r = deploy->check_config();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(),
              "missing I/O in block 'Hall'; missing value for config 'key' in block 'Hall'");
}

TEST_F(DeployService, ProgramsOfTheSampleLibraryOnePerDescriptor) {
    // The sample library has to be in the resources directory before load_config runs, since its
    // descriptors and scripts are read from there.
    std::filesystem::create_directories(config->config.resources_dir());
    std::filesystem::copy(testkit::library::sample_library(), config->config.resources_dir(),
                          std::filesystem::copy_options::recursive);
    service->load_config();
    // Three blocks use two descriptors, so two programs are expected.
    ASSERT_TRUE(service->create_block(kHub, block("a1", {"acme", "adder", 1})));
    ASSERT_TRUE(service->create_block(kHub, block("a2", {"acme", "adder", 1})));
    ASSERT_TRUE(service->create_block(kHub, block("c1", {"acme", "constant", 1})));
    const auto programs = deploy->prepare_programs();
    ASSERT_TRUE(programs);
    // Keyed by the program's text, so the comparison does not depend on the order in which
    // descriptors are visited.
    std::map<std::string, std::string> by_text;
    for (const auto& [program, source] : *programs)
        by_text[commons::logic::program::to_json_text(program)] = source;
    const std::map<std::string, std::string> expected{
        {R"({"id":"6c0f68bf-d64d-3929-b3c3-cf2e2ce2a0fc","c":[],"s":[],)"
         R"("i":[{"id":"a","t":"NUMBER","d":"0"},{"id":"b","t":"NUMBER","d":"0"}],"o":[{"id":"sum","t":"NUMBER","d":"0"}]})",
         "x = 1\ny = x + 2\n"},
        {R"({"id":"50e7a978-20f8-3b01-b68c-dce982543b9d","c":[{"id":"level","t":"NUMBER","d":"1"}],"s":[],"i":[],)"
         R"("o":[{"id":"value","t":"NUMBER","d":"0"}]})",
         "extern fn value() {\n  return 1\n}\n"},
    };
    EXPECT_EQ(by_text, expected);
}

TEST_F(DeployService, AMissingDescriptorEndsThePrograms) {
    // One descriptor is known and the other is not. The call has to fail as a whole instead of
    // returning the program of the known one.
    ASSERT_TRUE(service->create_block(kHub, block("g", gate().id)));
    ASSERT_TRUE(service->create_block(kHub, block("u", {"acme", "unknown", 1})));
    const auto r = deploy->prepare_programs();
    ASSERT_FALSE(r);
    EXPECT_EQ(
        r.error().message(),
        R"(missing block descriptor: LogicBlockDescriptorId { provider: "acme", name: "unknown", version: 1 })");
}

// The test loads no library, as the UUID is derived from the descriptor id alone. It is the same
// one that the adder's program carries in the sample library test.
TEST_F(DeployService, ConfigCarriesTheDescriptorUuid) {
    auto b = block("a1", {"acme", "adder", 1});
    // A wrong value is stored first, to show that the document replaces it and does not merely
    // fill in a missing one.
    b.d_id = "stale";
    ASSERT_TRUE(service->create_block(kHub, b));
    LogicGroup room;
    room.id = BlockId{"r1"};
    room.name = "Kitchen";
    ASSERT_TRUE(service->create_group(kHub, room));
    // A link from the block to itself is enough here, since only its place and form in the
    // document are compared.
    ASSERT_TRUE(service->create_link(kHub, link("a1", 1, "a1", 2)));
    const auto value = deploy->get_config(kHub);
    ASSERT_TRUE(value);
    // The creation date and the link's id are taken from the objects and spliced in, so the
    // expected text does not depend on their values.
    EXPECT_EQ(
        commons::json::compact(*value),
        R"({"groups":[{"id":"r1","name":"Kitchen","create_date":)" +
            commons::json::compact(commons::json::write(room.create_date)) +
            R"(,"blocks":[]}],"blocks":[{"id":"a1","descriptor_id":{"provider":"acme","name":"adder","version":1},)"
            R"("d_id":"6c0f68bf-d64d-3929-b3c3-cf2e2ce2a0fc","group":"process","name":"a1"}],)"
            R"("links":[{"id":")" +
            link("a1", 1, "a1", 2).id +
            R"(","src":{"blockId":"a1","channelId":1},"dst":{"blockId":"a1","channelId":2}}]})");
    // The held block keeps what it had.
    EXPECT_EQ(service->get_blocks(kHub).at(0).d_id, std::optional<std::string>("stale"));
}

}  // namespace
