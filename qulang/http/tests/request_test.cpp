/*
 * Runs small scripts on a real compiler and machine, with a host function standing in for
 * http::call, to check what a host can read from a request the script built. The host function
 * copies method, body, headers or the error text into a Seen that the test owns and passes as the
 * user pointer. The remaining checks call the readers directly, with a null request or a raw
 * header.
 */
#include "qulang/http/request.hpp"

#include <gtest/gtest.h>

#include "qulang/lib/compiler.hpp"
#include "qulang/value/host_args.hpp"
#include "qulang/vm/virtual_machine.hpp"

namespace {

namespace http = qulang::http;

// What a host's http::call receives: the request object the script built.
struct Seen {
    std::string method, body;
    http::Headers headers;
    std::string error;
};

std::int32_t fake_call(std::uint8_t argc, qlng_value* args, qlng_value* ret, void* user) {
    auto* seen = static_cast<Seen*>(user);
    if (argc < 1) return QLNG_RESULT_BAD_ARGUMENT;
    const qlng_value* request = qulang::value_get_at(args, 0);
    auto method = http::get_method(request);
    auto body = http::get_request_body(request);
    // Both texts must be readable before anything is stored, so a refused call leaves only the
    // error text set. When both fail, the method's message is the one kept.
    if (!method || !body) {
        seen->error = method ? body.error().message() : method.error().message();
        return QLNG_RESULT_BAD_ARGUMENT;
    }
    seen->method = *method;
    seen->body = *body;
    seen->headers = http::get_request_headers(request);
    qulang::value_set_string(ret, "ok");
    return 0;
}

std::int32_t run(const char* source, Seen& seen) {
    qulang::Compiler compiler;
    const auto image = compiler.compile(source);
    EXPECT_TRUE(image) << image.error();
    qulang::vm::VirtualMachine vm;
    vm.register_function(fake_call, qulang::vm::FunctionId::HttpCall, &seen);
    const auto rc = vm.execute(*image);
    // The result tests true on success, which becomes 0 here, so a test can compare one plain
    // number.
    return rc ? 0 : rc.error();
}

// Header A is set twice and only the second value is expected, so two entries come out of three
// set_header calls.
TEST(QulangHttp, ReadsTheRequestAScriptBuilt) {
    Seen seen;
    ASSERT_EQ(run("r = http::client()\n"
                  "http::set_method(r, \"PUT\")\n"
                  "http::set_body(r, \"{}\")\n"
                  "http::set_header(r, \"A\", \"1\")\n"
                  "http::set_header(r, \"A\", \"2\")\n"
                  "http::set_header(r, \"Content-Type\", \"application/json\")\n"
                  "x = http::call(r, \"cb\")\n",
                  seen),
              0);
    EXPECT_EQ(seen.method, "PUT");
    EXPECT_EQ(seen.body, "{}");
    EXPECT_EQ(seen.headers, (http::Headers{{"A", "2"}, {"Content-Type", "application/json"}}));
}

TEST(QulangHttp, AFreshClientIsAGetWithNothingElse) {
    Seen seen;
    ASSERT_EQ(run("x = http::call(http::client(), \"cb\")\n", seen), 0);
    EXPECT_EQ(seen.method, "GET");
    EXPECT_EQ(seen.body, "");
    EXPECT_TRUE(seen.headers.empty());
}

TEST(QulangHttp, AValueThatIsNoRequestIsRefused) {
    Seen seen;
    // The array makes the host function return its bad-argument code, and the run is expected to
    // end with 313.
    EXPECT_EQ(run("x = http::call(array::new(), \"cb\")\n", seen), 313);
    EXPECT_EQ(seen.error, "not an http request");
    EXPECT_TRUE(http::get_request_headers(nullptr).empty());
    EXPECT_FALSE(http::get_method(nullptr));
}

TEST(QulangHttp, HeaderTextsAreLossyUtf8) {
    http::Headers h;
    http::on_header("n\xFF", "v", &h);
    EXPECT_EQ(h, (http::Headers{{"n\xEF\xBF\xBD", "v"}}));
}

}  // namespace
