// Programs of the sample library's blocks, compared as exact text: the hub
// reads the keys in order and knows no ENUM.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "commons/logic/program/program.hpp"
#include "testkit/library/git_fixture.hpp"

namespace {

namespace db = commons::descriptors::block;
using commons::logic::program::LogicProgram;
using commons::logic::program::to_json_text;

db::LogicBlockDescriptor sample(const std::string& version, const std::string& name) {
    // The version is a directory name here, which is why it arrives as text and is turned into a
    // number further down.
    std::ifstream in(testkit::library::sample_library() / "blocks/acme" / version / name / "definition.json");
    std::stringstream text;
    text << in.rdbuf();
    auto descriptor = db::LogicBlockDescriptor::try_from(text.str());
    EXPECT_TRUE(descriptor) << (descriptor ? "" : descriptor.error().message());
    // An ASSERT cannot be used in a function that returns a value, so a failed read is recorded
    // above and an empty descriptor lets the caller run on to its own comparison.
    if (!descriptor) return {};
    // The program's UUID comes from this id, so it has to be set before LogicProgram::from: path
    // blocks/acme/1/adder gives provider acme, name adder, version 1.
    descriptor->id = {"acme", name, static_cast<std::uint32_t>(std::stoul(version))};
    return *descriptor;
}

TEST(LogicProgram, SampleBlocksAsExactText) {
    struct Case {
        std::string version, name, json;
    };
    // Together the cases put entries in c, i and o, and show that an empty list is written as []
    // and not left out.
    const Case cases[] = {
        {"1", "adder",
         R"({"id":"6c0f68bf-d64d-3929-b3c3-cf2e2ce2a0fc","c":[],"s":[],)"
         R"("i":[{"id":"a","t":"NUMBER","d":"0"},{"id":"b","t":"NUMBER","d":"0"}],"o":[{"id":"sum","t":"NUMBER","d":"0"}]})"},
        {"1", "constant",
         R"({"id":"50e7a978-20f8-3b01-b68c-dce982543b9d","c":[{"id":"level","t":"NUMBER","d":"1"}],"s":[],"i":[],)"
         R"("o":[{"id":"value","t":"NUMBER","d":"0"}]})"},
        {"2", "relay",
         R"({"id":"5c85c74b-36b3-310a-a0f1-1bdc332a3f81","c":[],"s":[],"i":[{"id":"on","t":"BOOLEAN","d":"false"}],"o":[]})"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(to_json_text(LogicProgram::from(sample(c.version, c.name))), c.json) << c.name;
}

TEST(LogicProgram, EnumTravelsAsNumberOtherTypesByName) {
    db::LogicBlockDescriptor d = sample("1", "adder");
    using T = db::LogicBlockDescriptorVariableType;
    const std::pair<T, const char*> kinds[] = {
        {T::Boolean, "BOOLEAN"}, {T::Number, "NUMBER"},     {T::String, "STRING"},
        {T::Enum, "NUMBER"},     {T::Schedule, "SCHEDULE"}, {T::OperationMode, "OPERATION_MODE"}};
    // The adder serves as a carrier here; its own variables are cleared so that s holds nothing
    // but the variable under test.
    d.config.clear();
    d.state.clear();
    for (const auto& [kind, text] : kinds) {
        db::LogicBlockDescriptorVariable v;
        v.id = "v";
        v.kind = kind;
        // The quote checks escaping: the four-character value x"y must come out as x\"y in the
        // JSON.
        v.default_value = "x\"y";
        // Set for every kind, not just Enum, to show that the values never reach the output.
        v.values = {"a", "b"};
        d.state = {v};
        const auto program = LogicProgram::from(d);
        ASSERT_EQ(program.s.size(), 1u);
        EXPECT_EQ(program.s[0].t, text);
        EXPECT_EQ(commons::json::write_text(program.s[0]),
                  std::string(R"({"id":"v","t":")") + text + R"(","d":"x\"y"})");
    }
}

}  // namespace
