// One table of routes; each handler reads its body with the application's own
// request record and writes its reply with the application's reply record.
#include "testkit/hubsim/handlers.hpp"

#include <algorithm>
#include <functional>
#include <span>
#include <string_view>

#include <openssl/crypto.h>

#include <fmt/format.h>

#include "commons/events/event.hpp"
#include "commons/json/record.hpp"
#include "commons/json/text.hpp"
#include "commons/logic/block/records.hpp"
#include "commons/qhub/problem/problem.hpp"
#include "commons/qhub/rest/bodies.hpp"
#include "commons/text/ascii.hpp"
#include "commons/text/base64.hpp"
#include "commons/text/parse_int.hpp"
#include "commons/text/utf8.hpp"
#include "commons/users/bodies.hpp"
#include "qulang/lib/compiler.hpp"
#include "testkit/hubsim/firmware_image.hpp"
#include "testkit/hubsim/tokens.hpp"

namespace testkit::hubsim {

namespace json = commons::json;
namespace bodies = commons::qhub::rest::bodies;
namespace mbed = commons::qhub::mbed::module;
using commons::logic_config::modes::OperationMode;
using commons::logic_config::schedules::Schedule;
using commons::users::Group;
using commons::users::Label;
using commons::users::Policy;

// Builds the problem reply that the handlers use for their refusals. The sign of the code picks
// the JSON number kind: casting -1 to unsigned would write 18446744073709551615.
Answer problem_answer(unsigned status, std::uint8_t instance, std::optional<std::int32_t> code) {
    auto p = commons::qhub::problem::ProblemDetails::new_(static_cast<std::uint16_t>(status));
    p.instance = static_cast<commons::qhub::problem::ProblemInstance>(instance);
    if (code)
        p.extensions.emplace_back("code", *code < 0
                                              ? json::Value::from_i64(*code)
                                              : json::Value::from_u64(static_cast<std::uint64_t>(*code)));
    return Answer{
        status, {{"Content-Type", "application/problem+json"}}, commons::qhub::problem::to_json_text(p), {}};
}

namespace {

// An early answer travels as the error side of a step.
using Step = std::expected<void, Answer>;
// A helper returns either its value or a finished refusal, which the handler passes on with
// std::move(x).error().
template <class T>
using Got = std::expected<T, Answer>;

Answer json_answer(unsigned status, const json::Value& value) {
    return Answer{status, {{"Content-Type", "application/json"}}, json::compact(value), {}};
}

Answer no_content(unsigned status = 204) { return Answer{status, {}, {}, {}}; }

// Makes the push message {"t": tag, "v": record}. The record is written out on the spot, so a
// handler must finish its changes before it calls this.
template <class T>
std::string frame(std::string_view tag, const T& record) {
    return json::compact(json::Value::object(
        {{"t", json::Value::from_string(std::string(tag)), {}}, {"v", json::write(record), {}}}));
}

// Lives for one call of handle() and refers to the caller's state and request. `now` is taken
// once, so tokens, timestamps and events made by one request agree.
struct Ctx {
    State& state;
    std::uint64_t now;
    const Request& request;
    std::vector<std::string> ids;  // the decoded "{}" segments of the route
};

template <class T>
Got<T> body(const Ctx& ctx) {
    // An empty or blank body is reported as missing, a different code from one that does not
    // parse. all_of is true for an empty range, so no separate test for emptiness is needed.
    if (std::ranges::all_of(ctx.request.body,
                            [](unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }))
        return std::unexpected(problem_answer(400, problem::kGeneric, problem::kBodyMissing));
    auto read = json::read_text<T>(ctx.request.body);
    // Covers broken JSON and JSON that does not fit the record alike. Rules about the values
    // themselves are left to the handlers, which answer with invalid_body().
    if (!read) return std::unexpected(problem_answer(400, problem::kGeneric, problem::kBodyUndecodable));
    return std::move(*read);
}

Answer invalid_body() { return problem_answer(400, problem::kGeneric, problem::kBodyInvalid); }
Answer iam_missing() { return problem_answer(404, problem::kIam); }
Answer iam_conflict() { return problem_answer(400, problem::kIam); }
Answer generic_missing() { return problem_answer(404, problem::kGeneric); }

// ---- sign-in and tokens ---------------------------------------------------------

bool same_secret(std::string_view a, std::string_view b) {
    // The size test comes first because CRYPTO_memcmp reads the same number of bytes from both
    // texts.
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// The flag is looked at after the password, so a barred account is told so only when the password
// was right.
Answer sign_in(Ctx& ctx) {
    auto request = body<bodies::auth::Request>(ctx);
    if (!request) return std::move(request).error();
    const Account* account = ctx.state.account(request->username);
    // An unknown user and a wrong password look the same from outside.
    if (account == nullptr || !same_secret(account->password, request->passwd))
        return problem_answer(401, problem::kAuth, problem::kBadCredentials);
    // Bit 0 of the flags bars sign-in; may_sign_in() tests the same bit for refreshes.
    if (account->user.flags & 1u) return problem_answer(401, problem::kAuth, problem::kAccessDenied);
    auto pair = issue_pair(ctx.state, account->user.username, ctx.now);
    return json_answer(200, json::write(bodies::auth::Resp{"Bearer", pair.access, pair.refresh}));
}

// Gives the text after the scheme, which may be in any letter case: "bearer abc" yields "abc".
// "Bearer " alone yields an empty token, left for check() to judge.
std::optional<std::string> bearer(const Request& request) {
    if (!request.authorization) return std::nullopt;
    std::string_view v = *request.authorization;
    if (v.size() < 7 || !commons::text::ascii_iequals(v.substr(0, 7), "Bearer ")) return std::nullopt;
    return std::string(v.substr(7));
}

// A refresh token can name an account that was deleted or barred after it was issued; both cases
// give false.
bool may_sign_in(const State& state, std::string_view user) {
    for (const auto& a : state.accounts)
        if (a.user.username == user) return (a.user.flags & 1u) == 0;
    return false;
}

// Reads the token from the Authorization header, not from a body. A missing token, one that
// check() turns down and a barred user get the same 401.
Answer refresh(Ctx& ctx) {
    auto token = bearer(ctx.request);
    auto checked = token ? check(ctx.state, *token, TokenKind::Refresh, ctx.now) : std::nullopt;
    if (!checked || !may_sign_in(ctx.state, checked->user)) return problem_answer(401, problem::kToken);
    // try_emplace keeps the time of the first use if the same token comes again; overwriting would
    // move that time forward with each repeat.
    ctx.state.tokens.rotated.try_emplace(checked->id, ctx.now);
    auto pair = issue_pair(ctx.state, checked->user, ctx.now);
    return json_answer(200, json::write(bodies::auth::Resp{"Bearer", pair.access, pair.refresh}));
}

// Issues a refresh token alone, for the named user and not for the caller. A bar on signing in is
// not looked at here; refresh() applies it when the token is used.
Answer generate_token(Ctx& ctx) {
    auto request = body<bodies::generate_token::Request>(ctx);
    if (!request) return std::move(request).error();
    if (ctx.state.account(request->u) == nullptr) return iam_missing();
    return json_answer(200, json::write(bodies::generate_token::Resp{
                                "Bearer", issue_refresh(ctx.state, request->u, ctx.now)}));
}

// ---- events, telemetry, modules --------------------------------------------------

Answer get_events(Ctx& ctx) { return json_answer(200, json::Value::array(ctx.state.events)); }
Answer get_telemetry(Ctx& ctx) { return json_answer(200, json::write(ctx.state.telemetry)); }

// Needs a route with a "{}" segment, since it takes the first id. The pointer leads into
// state.modules and holds as long as that list is not resized.
Got<mbed::MbedModule*> target_module(Ctx& ctx) {
    mbed::MbedModule* m = ctx.state.module(ctx.ids.front());
    if (m == nullptr) return std::unexpected(problem_answer(404, problem::kModule));
    return m;
}

Answer set_properties(Ctx& ctx) {
    auto m = target_module(ctx);
    if (!m) return std::move(m).error();
    auto request = body<bodies::module_set_properties::Request>(ctx);
    if (!request) return std::move(request).error();
    // Exactly one of `n` and `a` must be given. With both the body is invalid; with neither a
    // field is missing, which has its own code.
    if (request->n.has_value() == request->a.has_value())
        return request->n ? invalid_body() : problem_answer(400, problem::kGeneric, problem::kFieldMissing);
    mbed::MbedModule& module = **m;
    Answer answer = no_content();
    if (request->n) {
        module.n = *request->n;
        module.ls = ctx.now;
        answer.frames.push_back(frame("h", module));
    } else {
        // The alias list is itself optional and is created by the first alias.
        if (!module.ra) module.ra.emplace();
        auto& aliases = *module.ra;
        // An entry with the same `i` is overwritten, so repeating a request does not pile up
        // duplicates.
        auto at = std::ranges::find(aliases, request->a->i, &mbed::MbedRegistryAlias::i);
        if (at != aliases.end())
            at->n = request->a->n;
        else
            aliases.push_back({request->a->n, request->a->i});
        // Pushes just the changed alias, where the branch above pushes the whole module.
        answer.frames.push_back(
            frame("a", mbed::MbedRegisterNameUpdate{module.i, request->a->i, request->a->n}));
    }
    return answer;
}

// Checks that the module exists and does nothing more: no state changes and no frame is pushed.
Answer locate(Ctx& ctx) {
    auto m = target_module(ctx);
    if (!m) return std::move(m).error();
    return no_content();
}

// Same shape as frame(), for an event that is already a JSON value and needs no record writer.
std::string event_frame(const json::Value& event) {
    return json::compact(json::Value::object({{"t", json::Value::from_string("e"), {}}, {"v", event, {}}}));
}

// A restart starts the module's clock again and leaves "Module restarted" (group 1, code 1).
void restart(Ctx& ctx, mbed::MbedModule& module, Answer& answer) {
    // Both fields are set before the frame is made, because frame() writes the module as it
    // stands.
    module.up = 0;
    module.ls = ctx.now;
    answer.frames.push_back(frame("h", module));
    // Written here: the application only ever reads events.
    auto key = json::Value::object({{"s", json::Value::from_u64(2), {}},
                                    {"g", json::Value::from_u64(1), {}},
                                    {"c", json::Value::from_u64(1), {}}});
    // Left without a "c" on purpose: add_event() fills in the next counter.
    auto event = json::Value::object({{"t", json::Value::from_u64(ctx.now), {}},
                                      {"k", std::move(key), {}},
                                      {"m", json::Value::from_string(module.i), {}},
                                      {"d", json::Value(), {}}});
    // If the event is refused its frame is left out, but the restart stands.
    if (auto e = add_event(ctx.state, std::move(event))) answer.frames.push_back(std::move(*e));
}

Answer reboot_module(Ctx& ctx) {
    auto m = target_module(ctx);
    if (!m) return std::move(m).error();
    Answer answer = no_content();
    restart(ctx, **m, answer);
    // The first module is the hub itself. Pointers are compared, so this holds whatever id the
    // request used to reach it.
    if (*m == &ctx.state.modules.front()) answer.drop_sessions = true;
    return answer;
}

// ---- the logic deployment transaction ------------------------------------------------

Answer get_config(Ctx& ctx) {
    // The configuration is kept as text, so it goes out byte for byte without being parsed and
    // written again.
    return Answer{200, {{"Content-Type", "application/json"}}, ctx.state.logic, {}};
}

Answer deploy_start(Ctx& ctx) {
    // A new start abandons whatever was open; ids never repeat back to back.
    const std::uint8_t id = static_cast<std::uint8_t>(ctx.state.last_deployment + 1);
    // The cast wraps 255 + 1 to 0. Zero is an ordinary id here, because "nothing open" is an empty
    // optional and not a special number.
    ctx.state.last_deployment = id;
    ctx.state.deployment = Deployment{id, std::nullopt, {}};
    Answer answer = no_content();
    // This is how the client learns the id; the later steps must present it, and open_deployment()
    // compares it with the open one.
    answer.headers.emplace_back(std::string(kTransactionHeader), std::to_string(id));
    return answer;
}

// Gate for the blocks, program and end steps. If a start gave 7 and a second start gave 8, a step
// with 7 is refused as unknown, as is text that is not a number or a step with nothing open. The
// pointer leads into state.deployment and dies when that is reset.
Got<Deployment*> open_deployment(Ctx& ctx) {
    if (!ctx.request.transaction)
        return std::unexpected(problem_answer(400, problem::kGeneric, problem::kTransactionMissing));
    auto id = commons::text::parse_int<std::uint8_t>(*ctx.request.transaction);
    if (!id || !ctx.state.deployment || ctx.state.deployment->id != *id)
        return std::unexpected(problem_answer(400, problem::kGeneric, problem::kTransactionUnknown));
    return &*ctx.state.deployment;
}

// Parsing serves as a check and its result is thrown away; the text is stored as sent. A second
// upload in the same deployment replaces the first, and the hub's own configuration waits for
// deploy_end().
Answer deploy_blocks(Ctx& ctx) {
    auto tx = open_deployment(ctx);
    if (!tx) return std::move(tx).error();
    if (!commons::logic::block::from_text<commons::logic::block::LogicConfig>(ctx.request.body))
        return problem_answer(400, problem::kGeneric, problem::kBodyUndecodable);
    (*tx)->config = ctx.request.body;
    return no_content();
}

Answer deploy_program(Ctx& ctx) {
    auto tx = open_deployment(ctx);
    if (!tx) return std::move(tx).error();
    auto program = body<bodies::deploy_program::Program>(ctx);
    if (!program) return std::move(program).error();
    // Compiled just to find errors. What is stored is the program from the request, and a failure
    // is answered with the compiler's own code.
    qulang::Compiler compiler;
    if (!compiler.compile(program->source))
        return problem_answer(400, problem::kQulang, compiler.get_compile_error_code());
    auto& programs = (*tx)->programs;
    // Drops an earlier upload with the same id, so the last one wins and a deployment holds each
    // id once.
    std::erase_if(programs, [&](const auto& p) { return p.mdata.id == program->mdata.id; });
    programs.push_back(std::move(*program));
    return no_content();
}

Answer deploy_end(Ctx& ctx) {
    auto tx = open_deployment(ctx);
    if (!tx) return std::move(tx).error();
    // Configuration and programs become the hub's together, or not at all.
    Deployment done = std::move(**tx);
    // The deployment is moved out before this, so clearing it loses nothing. Afterwards the id is
    // dead: a repeated end is answered as an unknown transaction.
    ctx.state.deployment.reset();
    // A deployment without blocks leaves the present configuration alone.
    if (done.config) ctx.state.logic = std::move(*done.config);
    // Programs are merged by id, not replaced as a set: with 1 and 2 on the hub, deploying 2 and 3
    // leaves 1, the new 2, and 3.
    for (auto& program : done.programs) {
        std::erase_if(ctx.state.programs, [&](const auto& p) { return p.mdata.id == program.mdata.id; });
        ctx.state.programs.push_back(std::move(program));
    }
    return no_content();
}

// ---- the hub's own firmware --------------------------------------------------------------

Answer upload_firmware(Ctx& ctx) {
    auto request = body<bodies::upload_firmware::Firmware>(ctx);
    if (!request) return std::move(request).error();
    auto image = commons::text::base64_decode(request->fw);
    if (!image) return problem_answer(400, problem::kGeneric, problem::kBase64);
    // Just the base64 has been checked so far; the image itself is judged by flash_firmware(). A
    // new upload replaces one still waiting.
    ctx.state.uploaded = std::move(*image);
    return no_content();
}

// Works on the image left by upload_firmware(). A refusal keeps the upload in place, so flashing
// again gives the same answer until another image is sent.
Answer flash_firmware(Ctx& ctx) {
    if (!ctx.state.uploaded) return problem_answer(400, problem::kFirmware, problem::kNothingUploaded);
    auto header = firmware::check_image(ctx.state.firmware_key, *ctx.state.uploaded);
    if (!header)
        return problem_answer(
            400, problem::kFirmware,
            header.error() == firmware::ImageFault::Header ? problem::kBadHeader : problem::kBadSignature);
    // A well-signed image for another kind of module is refused too; the first module is the hub,
    // whose type must match.
    if (header->kind != ctx.state.modules.front().t)
        return problem_answer(400, problem::kFirmware, problem::kBadHeader);
    // The upload is used up, so a second flash needs a new one. The version merely waits in
    // `flashed` until reboot_hub() installs it.
    ctx.state.uploaded.reset();
    ctx.state.flashed = header->version;
    return no_content();
}

Answer reboot_hub(Ctx& ctx) {
    mbed::MbedModule& hub = ctx.state.modules.front();
    // Without a waiting flash the firmware fields stay as they are. They are set before restart(),
    // whose frame would otherwise announce the old version, and `flashed` is cleared so that the
    // next reboot does not stamp a new time.
    if (ctx.state.flashed) {
        hub.fw = *ctx.state.flashed;
        hub.fwt = ctx.now;
        ctx.state.flashed.reset();
    }
    Answer answer = no_content();
    restart(ctx, hub, answer);
    answer.drop_sessions = true;
    return answer;
}

// Changes a register the module already has and never adds one. An unknown `i` counts as a bad
// body, not as something missing, because the URL named an existing module.
Answer write_register(Ctx& ctx) {
    auto m = target_module(ctx);
    if (!m) return std::move(m).error();
    auto request = body<bodies::write_register::Request>(ctx);
    if (!request) return std::move(request).error();
    mbed::MbedModule& module = **m;
    auto at = std::ranges::find(module.r, std::uint32_t{request->i}, &mbed::MbedModuleRegister::i);
    if (at == module.r.end()) return invalid_body();
    at->v = request->v;
    module.ls = ctx.now;
    Answer answer = no_content();
    // Made after the value and `ls` are set, and carries the one changed register instead of the
    // whole module.
    answer.frames.push_back(
        frame("r", mbed::MbedRegistryUpdate{module.i, module.up, module.ls, module.t, {*at}}));
    return answer;
}

// A request with `v` updates or adds the key; one without it removes the key.
Answer write_config(Ctx& ctx) {
    auto m = target_module(ctx);
    if (!m) return std::move(m).error();
    auto request = body<bodies::write_config::Request>(ctx);
    if (!request) return std::move(request).error();
    mbed::MbedModule& module = **m;
    const std::uint32_t key = request->k;
    auto at = std::ranges::find(module.c, key, &mbed::MbedModuleConfig::k);
    if (request->v) {
        // A new key goes in at its upper bound, so a list sorted by `k` stays sorted: with 1, 4
        // and 9 present, 5 lands before 9.
        if (at != module.c.end())
            at->v = request->v;
        else
            module.c.insert(std::ranges::upper_bound(module.c, key, {}, &mbed::MbedModuleConfig::k),
                            mbed::MbedModuleConfig{key, request->v});
    } else if (at != module.c.end()) {
        // Removing a key that is not there is no error; it reaches the same answer and the same
        // frame.
        module.c.erase(at);
    }
    module.ls = ctx.now;
    Answer answer = no_content();
    // A removal is pushed as well, with the key and an empty value.
    answer.frames.push_back(
        frame("c", mbed::MbedConfigUpdate{
                       module.i, module.up, module.ls, module.t, {mbed::MbedModuleConfig{key, request->v}}}));
    return answer;
}

// ---- identity and access ------------------------------------------------------------

Answer get_users(Ctx& ctx) {
    // Copies the user part of each account, which keeps the passwords beside it out of the reply.
    std::vector<commons::users::User> users;
    for (const auto& a : ctx.state.accounts) users.push_back(a.user);
    return json_answer(200, json::write(users));
}

// True for an empty list, so update_user() can take a user out of every group.
bool groups_exist(const State& state, const std::vector<std::uint32_t>& ids) {
    return std::ranges::all_of(ids, [&](std::uint32_t id) {
        return std::ranges::find(state.groups, id, &Group::id) != state.groups.end();
    });
}

Answer add_user(Ctx& ctx) {
    auto request = body<bodies::add_user::RequestData>(ctx);
    if (!request) return std::move(request).error();
    // An empty name could never be addressed by update_user(), since match() accepts no empty id
    // segment.
    if (request->i.empty()) return invalid_body();
    if (ctx.state.account(request->i) != nullptr) return iam_conflict();
    // The account starts with flags 0, so it may sign in at once, and without groups.
    ctx.state.accounts.push_back({{request->i, request->n, 0, {}}, request->p});
    return no_content(201);
}

// Checks come before the first assignment, so a refused request leaves the account as it was. A
// field that is absent keeps its old value. The user is named by the URL, so an unknown one is
// reported before the body is read.
Answer update_user(Ctx& ctx) {
    Account* account = ctx.state.account(ctx.ids.front());
    if (account == nullptr) return iam_missing();
    auto request = body<bodies::update_user::RequestData>(ctx);
    if (!request) return std::move(request).error();
    if (request->g && !groups_exist(ctx.state, *request->g)) return invalid_body();
    if (request->n) account->user.display_name = *request->n;
    if (request->p) account->password = *request->p;
    if (request->f) account->user.flags = *request->f;
    if (request->g) account->user.groups = *request->g;
    return no_content();
}

// Tokens already issued are not removed here; refresh() turns them down because may_sign_in() no
// longer finds the user.
Answer delete_user(Ctx& ctx) {
    auto request = body<bodies::delete_user::RequestData>(ctx);
    if (!request) return std::move(request).error();
    auto removed =
        std::erase_if(ctx.state.accounts, [&](const Account& a) { return a.user.username == request->i; });
    return removed == 0 ? iam_missing() : no_content();
}

Answer get_groups(Ctx& ctx) { return json_answer(200, json::write(ctx.state.groups)); }

Answer add_group(Ctx& ctx) {
    auto request = body<bodies::add_group::RequestData>(ctx);
    if (!request) return std::move(request).error();
    std::uint32_t id = 1;
    // One past the highest id in use, so gaps are not filled: with groups 1, 2 and 5 the new one
    // gets 6.
    for (const auto& g : ctx.state.groups) id = std::max(id, g.id + 1);
    if (id == 0) return invalid_body();  // every id is taken
    ctx.state.groups.push_back({id, request->n, {}, {}});
    // The reply carries the id because the server chose it and the client needs it for later
    // updates.
    return json_answer(201, json::write(bodies::add_group::GroupResponse{id}));
}

// Absent fields keep their old values, while a list that is present but empty clears that side.
Answer update_group(Ctx& ctx) {
    auto request = body<bodies::update_group::RequestData>(ctx);
    if (!request) return std::move(request).error();
    auto at = std::ranges::find(ctx.state.groups, request->i, &Group::id);
    if (at == ctx.state.groups.end()) return iam_missing();
    if (request->n) at->name = *request->n;
    if (request->a) at->allow = *request->a;
    if (request->d) at->deny = *request->d;
    return no_content();
}

Answer delete_group(Ctx& ctx) {
    auto request = body<bodies::delete_group::RequestData>(ctx);
    if (!request) return std::move(request).error();
    if (std::erase_if(ctx.state.groups, [&](const Group& g) { return g.id == request->i; }) == 0)
        return iam_missing();
    // Group ids can come round again: with 1, 2 and 3, deleting 3 makes the next new group 3.
    // Memberships left behind would put old members into the new group.
    for (auto& a : ctx.state.accounts) std::erase(a.user.groups, request->i);
    return no_content();
}

Answer get_roles(Ctx& ctx) { return json_answer(200, json::write(ctx.state.roles)); }
Answer get_labels(Ctx& ctx) { return json_answer(200, json::write(ctx.state.labels)); }

Answer add_label(Ctx& ctx) {
    auto request = body<bodies::add_label::RequestData>(ctx);
    if (!request) return std::move(request).error();
    // Labels have no number and are known by name, so a name must be neither empty nor taken.
    if (request->i.empty()) return invalid_body();
    if (std::ranges::find(ctx.state.labels, request->i, &Label::name) != ctx.state.labels.end())
        return iam_conflict();
    ctx.state.labels.push_back({request->i, request->d});
    return no_content(201);
}

// The name comes from the URL, already percent-decoded. The description can change; the name
// cannot, since policies refer to labels by it.
Answer update_label(Ctx& ctx) {
    auto at = std::ranges::find(ctx.state.labels, ctx.ids.front(), &Label::name);
    if (at == ctx.state.labels.end()) return iam_missing();
    auto request = body<bodies::update_label::RequestData>(ctx);
    if (!request) return std::move(request).error();
    at->description = request->d;
    return no_content();
}

Answer delete_label(Ctx& ctx) {
    auto request = body<bodies::delete_label::RequestData>(ctx);
    if (!request) return std::move(request).error();
    if (std::erase_if(ctx.state.labels, [&](const Label& l) { return l.name == request->i; }) == 0)
        return iam_missing();
    // Policies hold label names, so the name is taken out of both lists of every group; otherwise
    // a later label of that name would be picked up by old policies. A policy stays even when it
    // has no labels left.
    for (auto& g : ctx.state.groups)
        for (auto* list : {&g.allow, &g.deny})
            for (Policy& p : *list) std::erase(p.labels, request->i);
    return no_content();
}

// ---- operation modes, schedules, time zones ----------------------------------------

Answer get_modes(Ctx& ctx) { return json_answer(200, json::write(ctx.state.modes)); }

Answer add_mode(Ctx& ctx) {
    auto request = body<bodies::add_operation_mode::RequestData>(ctx);
    if (!request) return std::move(request).error();
    unsigned id = 1;
    // Counted in unsigned, not in the 8 bits of the id: after 255 the sum is 256 and the next line
    // refuses it, where a byte would wrap to 0. Gaps are not filled, so a mode 255 blocks further
    // adding even if lower ids are free.
    for (const auto& m : ctx.state.modes) id = std::max(id, m.id + 1u);
    if (id > 255) return invalid_body();
    ctx.state.modes.push_back({static_cast<std::uint8_t>(id), request->n});
    return no_content(201);
}

Answer update_mode(Ctx& ctx) {
    auto request = body<bodies::update_operation_mode::RequestData>(ctx);
    if (!request) return std::move(request).error();
    auto at = std::ranges::find(ctx.state.modes, request->i, &OperationMode::id);
    if (at == ctx.state.modes.end()) return generic_missing();
    at->name = request->n;
    return no_content();
}

Answer delete_mode(Ctx& ctx) {
    auto request = body<bodies::delete_operation_mode::RequestData>(ctx);
    if (!request) return std::move(request).error();
    if (std::erase_if(ctx.state.modes, [&](const OperationMode& m) { return m.id == request->i; }) == 0)
        return generic_missing();
    // A schedule never names a mode that is gone.
    for (auto& s : ctx.state.schedules) {
        std::erase(s.modes, request->i);
        // Entries that would switch to the deleted mode go with it. The number can later be given
        // to a new mode, which these entries would otherwise name.
        std::erase_if(s.entries, [&](const auto& e) { return e.mode == request->i; });
    }
    return no_content();
}

Answer get_schedules(Ctx& ctx) { return json_answer(200, json::write(ctx.state.schedules)); }

Answer add_schedule(Ctx& ctx) {
    auto request = body<bodies::add_schedule::RequestData>(ctx);
    if (!request) return std::move(request).error();
    unsigned id = 1;
    for (const auto& s : ctx.state.schedules) id = std::max(id, s.id + 1u);
    if (id > 255) return invalid_body();
    // Numbered like the modes above. The last two members start empty, and update_schedule() can
    // replace the record later.
    ctx.state.schedules.push_back(
        {static_cast<std::uint8_t>(id), request->t, request->n, request->v, {}, {}});
    return no_content(201);
}

// Replaces the whole record, unlike the updates of users and groups: what the request leaves out
// is not kept from the old schedule.
Answer update_schedule(Ctx& ctx) {
    auto request = body<Schedule>(ctx);
    if (!request) return std::move(request).error();
    auto at = std::ranges::find(ctx.state.schedules, request->id, &Schedule::id);
    if (at == ctx.state.schedules.end()) return generic_missing();
    // New entries get their ids here, after the highest one given.
    std::uint32_t next = 1;
    // Two passes are needed, as an id given out early could collide with one that a later entry
    // brings. Entries with 2, none, 5 and none make `next` 6, and the open ones get 6 and 7.
    for (const auto& e : request->entries)
        if (e.id) next = std::max(next, *e.id + 1);
    for (auto& e : request->entries)
        if (!e.id) e.id = next++;
    *at = std::move(*request);
    return no_content();
}

Answer delete_schedule(Ctx& ctx) {
    auto request = body<bodies::delete_schedule::RequestData>(ctx);
    if (!request) return std::move(request).error();
    if (std::erase_if(ctx.state.schedules, [&](const Schedule& s) { return s.id == request->i; }) == 0)
        return generic_missing();
    return no_content();
}

Answer get_timezones(Ctx& ctx) { return json_answer(200, json::write(ctx.state.timezones)); }

// ---- routing ----------------------------------------------------------------------------

enum class Access { Open, Refresh, Signed };

// handle() verifies an access token for Signed routes alone. A Refresh route must check its token
// itself, as refresh() does.
struct Route {
    std::string_view method;
    std::string_view path;  // "{}" stands for one identifier segment
    Access access;
    Answer (*run)(Ctx&);
};

// Tried from the top, and the first fit on method and path wins. Paths must match to the slash:
// the PUT on "/v1/iam/groups/" ends in an empty segment and is not reached without it. A handler
// that reads ctx.ids needs a "{}" in its path here.
constexpr Route kRoutes[] = {
    {"POST", "/v1/auth", Access::Open, sign_in},
    {"GET", "/v1/auth/refresh", Access::Refresh, refresh},
    {"POST", "/v1/auth/gen", Access::Signed, generate_token},
    {"GET", "/v1/events", Access::Signed, get_events},
    {"GET", "/v1/config", Access::Signed, get_config},
    {"POST", "/v1/config/deploy/start", Access::Signed, deploy_start},
    {"POST", "/v1/config/deploy/blocks", Access::Signed, deploy_blocks},
    {"PUT", "/v1/config/deploy/program", Access::Signed, deploy_program},
    {"POST", "/v1/config/deploy/end", Access::Signed, deploy_end},
    {"PUT", "/fw/upload", Access::Signed, upload_firmware},
    {"POST", "/fw/flash", Access::Signed, flash_firmware},
    {"POST", "/reboot", Access::Signed, reboot_hub},
    {"GET", "/v1/telemetry/tcp", Access::Signed, get_telemetry},
    {"PATCH", "/v1/modules/{}", Access::Signed, set_properties},
    {"POST", "/v1/locate/{}", Access::Signed, locate},
    {"POST", "/v1/modules/{}/reboot", Access::Signed, reboot_module},
    {"PATCH", "/v1/modules/{}/registers", Access::Signed, write_register},
    {"PATCH", "/v1/modules/{}/configs", Access::Signed, write_config},
    {"GET", "/v1/iam/users", Access::Signed, get_users},
    {"PUT", "/v1/iam/users", Access::Signed, add_user},
    {"PATCH", "/v1/iam/users/{}", Access::Signed, update_user},
    {"DELETE", "/v1/iam/users", Access::Signed, delete_user},
    {"GET", "/v1/iam/groups", Access::Signed, get_groups},
    {"PUT", "/v1/iam/groups/", Access::Signed, add_group},
    {"PATCH", "/v1/iam/groups", Access::Signed, update_group},
    {"DELETE", "/v1/iam/groups", Access::Signed, delete_group},
    {"GET", "/v1/iam/roles", Access::Signed, get_roles},
    {"GET", "/v1/iam/labels", Access::Signed, get_labels},
    {"PUT", "/v1/iam/labels", Access::Signed, add_label},
    {"PATCH", "/v1/iam/labels/{}", Access::Signed, update_label},
    {"DELETE", "/v1/iam/labels", Access::Signed, delete_label},
    {"GET", "/v1/modes", Access::Signed, get_modes},
    {"PUT", "/v1/modes", Access::Signed, add_mode},
    {"PATCH", "/v1/modes", Access::Signed, update_mode},
    {"DELETE", "/v1/modes", Access::Signed, delete_mode},
    {"GET", "/v1/schedules", Access::Signed, get_schedules},
    {"PUT", "/v1/schedules", Access::Signed, add_schedule},
    {"PATCH", "/v1/schedules", Access::Signed, update_schedule},
    {"DELETE", "/v1/schedules", Access::Signed, delete_schedule},
    {"GET", "/v1/timezones", Access::Signed, get_timezones},
};

// "/v1/modes" gives "", "v1" and "modes"; a trailing slash adds one more empty segment. The pieces
// are views into `path`, whose text must outlive them.
std::vector<std::string_view> segments(std::string_view path) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (true) {
        auto slash = path.find('/', start);
        out.push_back(path.substr(start, slash == std::string_view::npos ? slash : slash - start));
        if (slash == std::string_view::npos) return out;
        start = slash + 1;
    }
}

int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// One segment's text; none for a broken escape or a text that is not UTF-8.
std::optional<std::string> percent_decoded(std::string_view raw) {
    std::string out;
    for (std::size_t n = 0; n < raw.size(); ++n) {
        if (raw[n] != '%') {
            out += raw[n];
            continue;
        }
        // Both digits must be there: in "%4" the test is 0 + 2 >= 2 and fails the text, while
        // "%41" passes and gives 4 * 16 + 1 = 65, an 'A'.
        if (n + 2 >= raw.size()) return std::nullopt;
        int hi = hex(raw[n + 1]), lo = hex(raw[n + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out += static_cast<char>(hi * 16 + lo);
        // Skips the two digits; the loop's own step skips the '%'.
        n += 2;
    }
    // Checked on the finished text, because one character may be spread over several escapes, as
    // in "%C3%A9".
    if (!commons::text::is_valid_utf8(out)) return std::nullopt;
    return out;
}

// BadId means that the route fits but an id cannot be decoded, which lets handle() answer 400 and
// not 404.
enum class Match { No, Yes, BadId };

// The path is split before decoding, so "a%2Fb" stays one segment and becomes the id "a/b". Fixed
// segments are compared as sent, without decoding. `ids` is written on Yes alone.
Match match(const Route& route, std::span<const std::string_view> raw, std::vector<std::string>& ids) {
    auto pattern = segments(route.path);
    if (pattern.size() != raw.size()) return Match::No;
    std::vector<std::string> found;
    bool bad = false;
    for (std::size_t n = 0; n < raw.size(); ++n) {
        if (pattern[n] == "{}") {
            if (raw[n].empty()) return Match::No;
            auto id = percent_decoded(raw[n]);
            // Noted and not returned at once, since a later fixed segment may still show that this
            // is another route.
            if (!id) bad = true;
            found.push_back(id.value_or(""));
        } else if (pattern[n] != raw[n]) {
            return Match::No;
        }
    }
    if (bad) return Match::BadId;
    ids = std::move(found);
    return Match::Yes;
}

}  // namespace

// The order of the checks decides the answer: no route gives 404, then a missing or refused token
// 401, then a broken id 400, so that a caller who is not signed in hears about the token first. A
// known path with the wrong method also ends as 404.
Answer handle(State& state, std::uint64_t now, const Request& request) {
    const std::string_view path = std::string_view(request.target).substr(0, request.target.find('?'));
    const auto raw = segments(path);
    for (const Route& route : kRoutes) {
        if (route.method != request.method) continue;
        std::vector<std::string> ids;
        Match m = match(route, raw, ids);
        if (m == Match::No) continue;
        if (route.access == Access::Signed) {
            auto token = bearer(request);
            if (!token || !check(state, *token, TokenKind::Access, now))
                return problem_answer(401, problem::kToken);
        }
        if (m == Match::BadId) return problem_answer(400, problem::kGeneric, problem::kUrlUndecodable);
        Ctx ctx{state, now, request, std::move(ids)};
        return route.run(ctx);
    }
    return problem_answer(404, problem::kEndpoint);
}

// Numbers the event, checks it, and stores it last, so a refused event leaves the list unchanged.
// Returns the frame for the caller to push.
commons::error::Result<std::string> add_event(State& state, json::Value event) {
    if (event.kind() != json::Kind::Object) return commons::error::fail("event: not a JSON object");
    // No counter, or 0: the hub's next one.
    std::uint64_t next = 1;
    // One past the highest counter present, or 1 for an empty list; with 3 and 7 stored it is 8.
    // Counters that are not unsigned numbers are passed over.
    for (const auto& e : state.events)
        if (const auto* c = e.find("c"); c != nullptr && c->kind() == json::Kind::Unsigned)
            next = std::max(next, c->as_u64() + 1);
    const auto* c = event.find("c");
    if (c == nullptr) {
        auto& members = event.members();
        // Puts the counter right after "k", or at the end when there is no "k".
        auto after_key = std::ranges::find(members, std::string_view("k"), &json::Member::key);
        members.insert(after_key == members.end() ? after_key : after_key + 1,
                       {"c", json::Value::from_u64(next), {}});
    } else if (c->kind() == json::Kind::Unsigned && c->as_u64() == 0)
        for (auto& m : event.members())
            if (m.key == "c") m.value = json::Value::from_u64(next);
    // Runs after the counter is filled in, so the check sees the event exactly as it will be
    // stored.
    auto checked = json::read<commons::events::Event>(event, json::Origin::Text);
    if (!checked) return commons::error::fail("event: " + checked.error().message());
    state.events.push_back(event);
    return event_frame(event);
}

// Gives one "h" frame per module, in the order of the state and in the same form as the handlers
// push after a change.
std::vector<std::string> module_frames(const State& state) {
    std::vector<std::string> out;
    for (const auto& m : state.modules) out.push_back(frame("h", m));
    return out;
}

}  // namespace testkit::hubsim
