/*
 * Tests the steps the incident task is built on: loading dictionaries from a directory, finding
 * the language of a locale, converting events and writing local dates. The Dictionaries fixture
 * works on real files in a temporary home. Convert parses two dictionaries once for all its tests
 * and empties the process-wide module registry after each. Dates are computed in forked children,
 * because the time zone belongs to the whole process.
 */
#include "desktop/events/descriptor.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "commons/json/record.hpp"
#include "commons/logger/log.hpp"
#include "desktop/modules/service/module_service.hpp"
#include "testkit/devinstall/process.hpp"

namespace {

namespace fs = std::filesystem;
namespace d = qnly::events::descriptor;
using commons::events::Event;
using testkit::support::TempDir;

// Group 5 is listed twice with a different code in each, which tells a lookup that stops at the
// first group of that number from one that searches on. Group 3 has one entry with data and one
// without.
constexpr const char* kEn = R"({"lang":"en","groups":[
  {"group":1,"events":[{"code":1,"desc":"Module restarted"},{"code":2,"desc":"Low voltage"}]},
  {"group":3,"events":[{"code":7,"desc":"Sensor fault","data":[
     {"id":1,"title":"Temperature","desc":"Measured value"},{"id":2,"title":"Limit","desc":"Set limit"}]},
     {"code":8,"desc":"Relay stuck"}]},
  {"group":5,"events":[{"code":1,"desc":"First of five"}]},
  {"group":5,"events":[{"code":2,"desc":"Second of five"}]}]})";
// Lacks group 1 code 2, which the English one has.
constexpr const char* kPl = R"({"lang":"pl","groups":[
  {"group":1,"events":[{"code":1,"desc":"Moduł zrestartowany"}]}]})";

// The lookup answers HOME with the given folder and any other name with nothing, so variables of
// the machine running the test do not come through it.
std::shared_ptr<commons::config::SharedConfig> config_in(const fs::path& home) {
    auto env = [home](std::string_view name) -> std::optional<std::string> {
        if (name == "HOME") return home.string();
        return std::nullopt;
    };
    auto config = commons::config::Config::new_project_dir_from_repo(std::nullopt, env);
    EXPECT_TRUE(config.has_value());
    return std::make_shared<commons::config::SharedConfig>(std::move(*config));
}

// The defaults appear in the expected texts: severity warn, counter 2, module A1 and 1700000000
// seconds, which is 2023-11-14T22:13:20Z.
Event event_of(std::uint32_t group, std::uint32_t code, std::string module = "A1") {
    Event e;
    e.t = 1700000000;
    e.k = {commons::events::EventSeverity::Warn, group, code};
    e.c = 2;
    e.m = commons::modules::model::ModuleId(std::move(module));
    return e;
}

class Dictionaries : public ::testing::Test {
  protected:
    void SetUp() override {
        config_ = config_in(home_.path());
        dir_ = config_->config.get_events_dir();
        // Needed even by tests that write no file, as refresh_descriptions fails on a directory
        // that is not there.
        fs::create_directories(dir_);
    }

    d::Dictionaries load() {
        d::Dictionaries out;
        auto loaded = d::refresh_descriptions(*config_, out);
        // The streamed text is evaluated only when the check fails, so error() is not called on a
        // success. EXPECT lets the helper go on to its return, which ASSERT could not do in a
        // function with a result.
        EXPECT_TRUE(loaded) << loaded.error().message();
        return out;
    }

    TempDir home_{"qnly-events"};
    std::shared_ptr<commons::config::SharedConfig> config_;
    fs::path dir_;
};

TEST_F(Dictionaries, StoredUnderTheirOwnLanguageSkippingFoldersAndBadFiles) {
    testkit::devinstall::write_file(dir_ / "en.json", kEn);
    // The file name suggests Polish; its "lang" decides.
    testkit::devinstall::write_file(dir_ / "pl.json", R"({"lang":"en","groups":[]})");
    testkit::devinstall::write_file(dir_ / "polski.json", kPl);
    testkit::devinstall::write_file(dir_ / "broken.json", R"({"lang":)");
    // The bytes ff and fe occur in no valid UTF-8, so read_text turns the file away before it
    // reaches the parser.
    testkit::devinstall::write_file(dir_ / "binary.json", std::string("\xff\xfe{}", 4));
    fs::create_directories(dir_ / "folder.json");
    // Stands before load so that the lines logged while loading are captured.
    commons::logger::Capture capture;
    const auto dictionaries = load();

    std::vector<std::string> languages;
    for (const auto& [lang, dictionary] : dictionaries) {
        languages.push_back(lang);
        EXPECT_EQ(dictionary.lang, lang);
    }
    // std::map iterates in key order, so "en" comes first whatever order the directory lists the
    // files in.
    EXPECT_EQ(languages, (std::vector<std::string>{"en", "pl"}));
    const auto messages = capture.messages("qnly::events::descriptor");
    // en.json, pl.json and polski.json parse, which makes three loaded lines for two languages:
    // the second "en" file is logged as well, though it replaces the first. Which of the two stays
    // depends on the listing order, so their content is not checked. Only broken.json counts as
    // failed.
    int loaded = 0, failed = 0;
    for (const auto& m : messages) {
        loaded += m.starts_with("events descriptor loaded: EventsDictionary {");
        failed += m.starts_with("failed to load events descriptor: ");
    }
    // The folder and the file that is no text leave no line.
    EXPECT_EQ(loaded, 3);
    EXPECT_EQ(failed, 1);
}

TEST_F(Dictionaries, EmptyDirectoryGivesNoneAndAMissingOneFailsWithTheSystemsText) {
    EXPECT_TRUE(load().empty());
    fs::remove_all(dir_);
    d::Dictionaries out;
    auto loaded = d::refresh_descriptions(*config_, out);
    ASSERT_FALSE(loaded);
    // This is the system's wording for ENOENT, passed on unchanged from the error code.
    EXPECT_EQ(loaded.error().message(), "No such file or directory");
}

TEST(Language, IsTheLocalesPartBeforeTheFirstDash) {
    const std::pair<std::optional<std::string_view>, std::string> cases[] = {
        {"pl-PL", "pl"}, {"de", "de"}, {"zh-Hant-TW", "zh"}, {std::nullopt, "en"}};
    for (const auto& [locale, language] : cases) EXPECT_EQ(d::language_of(locale), language);
}

class Convert : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        auto en = commons::descriptors::events::EventsDictionary::try_from(kEn);
        auto pl = commons::descriptors::events::EventsDictionary::try_from(kPl);
        // A failure returns before both_ is filled, and the tests of the suite would then have no
        // dictionaries.
        ASSERT_TRUE(en && pl);
        both_ = {{"en", *en}, {"pl", *pl}};
    }
    void TearDown() override {
        // The registry outlives the single test; a label left in it would change the module text
        // of later conversions.
        qnly::modules::service::MODULES_SERVICE->write_registry([](auto& registry) { registry.clear(); });
    }

    static std::string description(const d::Dictionaries& dictionaries, std::string_view language, Event e) {
        return d::convert_event(e, dictionaries, language).description;
    }

    static inline d::Dictionaries both_;
};

TEST_F(Convert, DescriptionComesFromTheLanguageThenEnglishOnlyForAMissingLanguage) {
    // Has no "en", so a language it lacks finds nothing to fall back to.
    const d::Dictionaries polish_only = {{"pl", both_.at("pl")}};
    struct Case {
        const char* name;
        // A reference, so no case copies a dictionary map. The temporary made by {} in the case
        // without dictionaries lives as long as the array, because brace initialization of an
        // aggregate extends it.
        const d::Dictionaries& dictionaries;
        std::string language;
        Event event;
        std::string description;
    };
    // The fourth case is the subtle one: Polish exists but lacks group 1 code 2, and the result is
    // "unknown", not the English "Low voltage". "PL" is no key of the map, so it takes the English
    // fallback like any missing language.
    const Case cases[] = {
        {"pl-PL, Polish present", both_, "pl", event_of(1, 1), "Moduł zrestartowany"},
        {"de-DE falls back to English", both_, "de", event_of(1, 1), "Module restarted"},
        {"neither English nor German", polish_only, "de", event_of(1, 1), "unknown"},
        {"Polish lacks the entry", both_, "pl", event_of(1, 2), "unknown"},
        {"no dictionaries", {}, "en", event_of(1, 1), "unknown"},
        {"unknown group", both_, "en", event_of(9, 1), "unknown"},
        {"unknown code", both_, "en", event_of(1, 9), "unknown"},
        {"code in the first of two groups 5", both_, "en", event_of(5, 1), "First of five"},
        {"code only in the second group 5", both_, "en", event_of(5, 2), "unknown"},
        {"language keys match exactly", both_, "PL", event_of(1, 1), "Module restarted"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(description(c.dictionaries, c.language, c.event), c.description) << c.name;
}

TEST_F(Convert, DataItemsAreMatchedByIdAndDataIsLeftOutWithoutBothLists) {
    using commons::events::EventData;
    using commons::events::EventDataValue;
    auto with_data = [](Event e, std::optional<std::vector<EventData>> data) {
        e.d = std::move(data);
        return e;
    };
    // Id 1 is known to the entry of group 3 code 7 and id 9 is not, so one item must remain; its
    // negative value must keep the sign.
    const std::vector<EventData> one_and_nine = {{1, EventDataValue{-12}}, {9, EventDataValue{5}}};
    struct Case {
        const char* name;
        Event event;
        std::string json;
    };
    // The zone is this process's; dates have their own test.
    const std::string head =
        R"({"date":")" + d::local_date(1700000000) + R"(","severity":"warn","module":"A1","description":)";
    // Separates data that is absent from data that is empty: nullopt on either side leaves the key
    // out, an empty event list gives "data":[]. Code 9 of group 3 has no entry, so the items are
    // dropped along with the description.
    const Case cases[] = {
        {"ids 1 and 9 against 1 and 2", with_data(event_of(3, 7), one_and_nine),
         head + R"("Sensor fault","counter":2,"data":[{"title":"Temperature","description":"Measured value",)"
                R"("value":-12}]})"},
        {"entry without data", with_data(event_of(3, 8), one_and_nine),
         head + R"("Relay stuck","counter":2})"},
        {"event without data", with_data(event_of(3, 7), std::nullopt),
         head + R"("Sensor fault","counter":2})"},
        {"empty data list", with_data(event_of(3, 7), std::vector<EventData>{}),
         head + R"("Sensor fault","counter":2,"data":[]})"},
        {"no entry", with_data(event_of(3, 9), one_and_nine), head + R"("unknown","counter":2})"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(commons::json::write_text(d::convert_event(c.event, both_, "en")), c.json) << c.name;
}

TEST_F(Convert, ModuleIsItsLabelOrItsIdAndCounterAndSeverityPassUnchanged) {
    namespace model = commons::modules::model;
    // Sets up two of the three lookups below: L1 has a label and B1 is registered without one. X9
    // is never added, and must show its id just as B1 does.
    qnly::modules::service::MODULES_SERVICE->write_registry([](auto& registry) {
        model::Module labelled;
        labelled.id = model::ModuleId("L1");
        labelled.label = "Kitchen";
        registry.add_module(labelled);
        model::Module bare;
        bare.id = model::ModuleId("B1");
        registry.add_module(bare);
    });
    EXPECT_EQ(d::convert_event(event_of(1, 1, "L1"), both_, "en").module, "Kitchen");
    EXPECT_EQ(d::convert_event(event_of(1, 1, "B1"), both_, "en").module, "B1");
    EXPECT_EQ(d::convert_event(event_of(1, 1, "X9"), both_, "en").module, "X9");

    Event e = event_of(1, 1);
    // The largest 32-bit unsigned value, which would come out as -1 if the counter passed through
    // a signed 32-bit type.
    e.c = 4294967295u;
    const std::pair<commons::events::EventSeverity, std::string> severities[] = {
        {commons::events::EventSeverity::Error, "error"},
        {commons::events::EventSeverity::Warn, "warn"},
        {commons::events::EventSeverity::Info, "info"}};
    for (const auto& [severity, text] : severities) {
        e.k.s = severity;
        const d::Incident incident = d::convert_event(e, both_, "en");
        EXPECT_EQ(incident.severity, text);
        EXPECT_EQ(incident.counter, 4294967295u);
    }
}

// Each date in a child process of its own time zone, so that this process's
// zone stays as it was.
std::string date_in(const char* zone, std::uint64_t seconds) {
    // The child sends its text back through this pipe. Failures return words that match no
    // expected date, so the comparison in the test fails and prints them.
    int fds[2];
    if (::pipe(fds) != 0) return "pipe failed";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        ::setenv("TZ", zone, 1);
        ::tzset();
        const std::string text = d::local_date(seconds);
        // The exit status tells the parent whether the whole text was written. _exit ends the
        // child without running the exit handlers and buffer flushes it inherited from the test
        // process.
        const ssize_t written = ::write(fds[1], text.data(), text.size());
        ::_exit(written == static_cast<ssize_t>(text.size()) ? 0 : 1);
    }
    ::close(fds[1]);
    std::string out;
    char buffer[128];
    // Reads until end of file, which arrives only because the parent has closed its own write end;
    // with that open, the loop would wait forever after the child is gone.
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;)
        out.append(buffer, static_cast<size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // Also catches a child ended by a signal, which may have left no text or only part of it.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child failed";
    return out;
}

TEST(LocalDate, IsRfc3339WithTheOffsetInForceThen) {
    constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
    struct Case {
        const char* zone;
        std::uint64_t seconds;
        const char* date;
    };
    // 1700000000 lies in winter and 1690000000 in summer, so Warsaw must give +01:00 and then
    // +02:00: the offset is that of the date, not of the day the test runs. St_Johns covers a
    // negative offset with minutes. 253402300799 is the last second of year 9999; one more is
    // stopped by the year check, while kMax exceeds a signed 64-bit time_t and is turned away
    // before the cast.
    const Case cases[] = {
        {"UTC", 1700000000, "2023-11-14T22:13:20Z"},
        {"Europe/Warsaw", 1700000000, "2023-11-14T23:13:20+01:00"},
        {"Europe/Warsaw", 1690000000, "2023-07-22T06:26:40+02:00"},
        {"America/St_Johns", 1700000000, "2023-11-14T18:43:20-03:30"},
        {"Europe/Warsaw", 0, "1970-01-01T01:00:00+01:00"},
        {"UTC", 253402300799, "9999-12-31T23:59:59Z"},
        // Past year 9999, and past what the calendar holds at all.
        {"UTC", 253402300800, "1970-01-01T00:00:00Z"},
        {"UTC", kMax, "1970-01-01T00:00:00Z"},
        {"Europe/Warsaw", kMax, "1970-01-01T00:00:00Z"},
    };
    for (const Case& c : cases) EXPECT_EQ(date_in(c.zone, c.seconds), c.date) << c.zone << " " << c.seconds;
}

}  // namespace
