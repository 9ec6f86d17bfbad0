// The same programs in this VM and in a Lua peer, in one run; after the table
// it prints each ratio (our time / the peer's time). Both sides load once and
// run the loaded program per iteration, so only execution is measured. Built
// twice: against Lua 5.4, and with QLNG_PEER_LUAJIT against LuaJIT with its
// compiler off (its interpreter alone, as `luajit -joff`). The two cannot share
// one binary: both export the same C API.
#include <benchmark/benchmark.h>

#include <lua.hpp>
#ifdef QLNG_PEER_LUAJIT
#include <luajit.h>
#endif

#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qulang/lib/compiler.hpp"
#include "qulang/vm/virtual_machine.hpp"

namespace {

#ifdef QLNG_PEER_LUAJIT
constexpr const char* kPeer = "luajit";
#else
constexpr const char* kPeer = "lua";
#endif

struct Program {
    const char* name;
    const char* qnly;
    const char* lua;
    // LuaJIT speaks Lua 5.1: no `//`, `&` or math.tointeger. Null: `lua` serves both.
    const char* lua51 = nullptr;
    // Each run in a machine (and a Lua state) of its own, as a stage runs:
    // what a run costs then includes its memory's growth from nothing.
    bool fresh = false;
};

// Functions are known only after their definition, so depth comes from a
// chain rather than recursion.
std::string deep_chain(bool lua) {
    constexpr int kLinks = 18;
    std::string text = lua ? "local function d0(n) return n + 1 end\n" : "fn d0(n) {\n  return n + 1\n}\n";
    for (int k = 1; k < kLinks; ++k) {
        const std::string me = "d" + std::to_string(k);
        const std::string next = "d" + std::to_string(k - 1);
        text += lua ? "local function " + me + "(n) return " + next + "(n) + 1 end\n"
                    : "fn " + me + "(n) {\n  return " + next + "(n) + 1\n}\n";
    }
    const std::string top = "d" + std::to_string(kLinks - 1);
    text += lua ? "local i, s = 0, 0\nwhile i < 20000 do\n  s = s + " + top + "(i)\n  i = i + 1\nend\n"
                : "i = 0\ns = 0\nwhile (i < 20000) {\n  s = s + " + top + "(i)\n  i = i + 1\n}\n";
    return text;
}
const std::string kDeepQnly = deep_chain(false);
const std::string kDeepLua = deep_chain(true);

const Program kPrograms[] = {
    {"int_loop",
     "i = 0\n"
     "s = 0\n"
     "while (i < 1000000) {\n"
     "  s = s + i\n"
     "  i = i + 1\n"
     "}\n",
     "local i, s = 0, 0\n"
     "while i < 1000000 do\n"
     "  s = s + i\n"
     "  i = i + 1\n"
     "end\n"},
    {"arithmetic",
     "i = 1\n"
     "x = 7\n"
     "d = 0.5\n"
     "while (i < 300000) {\n"
     "  x = (x * 31 + i / 7 - (i & 15)) % 1000003\n"
     "  d = d * 0.999 + i / 3.0\n"
     "  i = i + 1\n"
     "}\n",
     "local i, x, d = 1, 7, 0.5\n"
     "while i < 300000 do\n"
     "  x = (x * 31 + i // 7 - (i & 15)) % 1000003\n"
     "  d = d * 0.999 + i / 3.0\n"
     "  i = i + 1\n"
     "end\n",
     "local floor, band = math.floor, bit.band\n"
     "local i, x, d = 1, 7, 0.5\n"
     "while i < 300000 do\n"
     "  x = (x * 31 + floor(i / 7) - band(i, 15)) % 1000003\n"
     "  d = d * 0.999 + i / 3.0\n"
     "  i = i + 1\n"
     "end\n"},
    {"calls",
     "fn add(a, b) {\n"
     "  return a + b\n"
     "}\n"
     "fn twice(a) {\n"
     "  return add(a, a)\n"
     "}\n"
     "i = 0\n"
     "s = 0\n"
     "while (i < 200000) {\n"
     "  s = add(s, twice(i)) % 1000000\n"
     "  i = i + 1\n"
     "}\n",
     "local function add(a, b) return a + b end\n"
     "local function twice(a) return add(a, a) end\n"
     "local i, s = 0, 0\n"
     "while i < 200000 do\n"
     "  s = add(s, twice(i)) % 1000000\n"
     "  i = i + 1\n"
     "end\n"},
    {"strings",
     "i = 0\n"
     "n = 0\n"
     "while (i < 100000) {\n"
     "  s = str::fmt(\"{}-{}\", i, \"x\")\n"
     "  t = str::concat(s, \"/\", s)\n"
     "  n = n + str::len(t)\n"
     "  i = i + 1\n"
     "}\n",
     "local i, n = 0, 0\n"
     "while i < 100000 do\n"
     "  local s = string.format(\"%d-%s\", i, \"x\")\n"
     "  local t = s .. \"/\" .. s\n"
     "  n = n + #t\n"
     "  i = i + 1\n"
     "end\n"},
    {"maps",
     "m = map::new()\n"
     "i = 0\n"
     "n = 0\n"
     "while (i < 100000) {\n"
     "  k = str::fmt(\"k{}\", i % 1000)\n"
     "  map::put(m, k, i)\n"
     "  if (map::contains(m, k)) {\n"
     "    n = n + map::get(m, k)\n"
     "  }\n"
     "  i = i + 1\n"
     "}\n",
     "local m = {}\n"
     "local i, n = 0, 0\n"
     "while i < 100000 do\n"
     "  local k = string.format(\"k%d\", i % 1000)\n"
     "  if m[k] == nil then m[k] = i end\n"
     "  if m[k] ~= nil then\n"
     "    n = n + m[k]\n"
     "  end\n"
     "  i = i + 1\n"
     "end\n"},
    // 200,000 distinct keys put, then read back: the table grows through
    // every size up to the last, and each put's result stays on the stack.
    {"maps_large",
     "m = map::new()\n"
     "i = 0\n"
     "n = 0\n"
     "while (i < 200000) {\n"
     "  map::put(m, str::fmt(\"k{}\", i), i)\n"
     "  i = i + 1\n"
     "}\n"
     "i = 0\n"
     "while (i < 200000) {\n"
     "  n = n + map::get(m, str::fmt(\"k{}\", i))\n"
     "  i = i + 1\n"
     "}\n",
     "local m = {}\n"
     "local i, n = 0, 0\n"
     "while i < 200000 do\n"
     "  m[string.format(\"k%d\", i)] = i\n"
     "  i = i + 1\n"
     "end\n"
     "i = 0\n"
     "while i < 200000 do\n"
     "  n = n + m[string.format(\"k%d\", i)]\n"
     "  i = i + 1\n"
     "end\n",
     nullptr, true},
    // 900,000 native calls as statements: each result stays on our stack
    // (Lua drops it), so the loop ends 900,000 entries deep.
    {"statements",
     "i = 0\n"
     "while (i < 900000) {\n"
     "  str::len(\"abc\")\n"
     "  i = i + 1\n"
     "}\n",
     "local len = string.len\n"
     "local i = 0\n"
     "while i < 900000 do\n"
     "  len(\"abc\")\n"
     "  i = i + 1\n"
     "end\n",
     nullptr, true},
    // The same calls with their results stored.
    {"assigned",
     "i = 0\n"
     "while (i < 900000) {\n"
     "  x = str::len(\"abc\")\n"
     "  i = i + 1\n"
     "}\n",
     "local len = string.len\n"
     "local i, x = 0, 0\n"
     "while i < 900000 do\n"
     "  x = len(\"abc\")\n"
     "  i = i + 1\n"
     "end\n",
     nullptr, true},
    // A chain of eighteen functions, each calling the next: nineteen nested
    // calls per iteration, one short of the frame limit.
    {"deep_calls", kDeepQnly.c_str(), kDeepLua.c_str()},
    // A formatted document read back by path. Lua has no JSON reader, so its
    // side decodes the document with a small reader written in Lua, as a
    // script without a library would.
    {"json_fmt",
     "i = 0\n"
     "n = 0\n"
     "while (i < 20000) {\n"
     "  doc = str::fmt(\"\"\"{\"id\":{},\"name\":\"{}\",\"tags\":[{},{}]}\"\"\", i, \"x\", i % 7, i % 11)\n"
     "  n = n + json::get(doc, \"id\") + json::get(doc, \"tags.1\")\n"
     "  i = i + 1\n"
     "}\n",
     "local function skip(s, p) return s:find(\"[^ \\t\\r\\n]\", p) or #s + 1 end\n"
     "local function text(s, p)\n"
     "  local e = s:find('\"', p + 1, true)\n"
     "  return s:sub(p + 1, e - 1), e + 1\n"
     "end\n"
     "local decode\n"
     "function decode(s, p)\n"
     "  p = skip(s, p)\n"
     "  local c = s:sub(p, p)\n"
     "  if c == \"{\" or c == \"[\" then\n"
     "    local t, close, k = {}, c == \"{\" and \"}\" or \"]\"\n"
     "    p = skip(s, p + 1)\n"
     "    if s:sub(p, p) == close then return t, p + 1 end\n"
     "    while true do\n"
     "      if close == \"}\" then\n"
     "        k, p = text(s, skip(s, p))\n"
     "        p = skip(s, p) + 1\n"
     "      else\n"
     "        k = #t + 1\n"
     "      end\n"
     "      t[k], p = decode(s, p)\n"
     "      p = skip(s, p)\n"
     "      local d = s:sub(p, p)\n"
     "      p = p + 1\n"
     "      if d == close then return t, p end\n"
     "    end\n"
     "  elseif c == '\"' then\n"
     "    return text(s, p)\n"
     "  end\n"
     "  local num = s:match(\"^-?[%d.eE+-]+\", p)\n"
     "  return math.tointeger(tonumber(num)) or tonumber(num), p + #num\n"
     "end\n"
     "local i, n = 0, 0\n"
     "while i < 20000 do\n"
     "  local doc = string.format('{\"id\":%d,\"name\":\"%s\",\"tags\":[%d,%d]}', i, \"x\", i % 7, i % 11)\n"
     "  n = n + decode(doc, 1).id + decode(doc, 1).tags[2]\n"
     "  i = i + 1\n"
     "end\n"},
};

void run_qlng(benchmark::State& state, const Program* p) {
    qulang::Compiler compiler;
    const auto image = compiler.compile(p->qnly);
    if (!image) {
        state.SkipWithError(image.error().c_str());
        return;
    }
    std::optional<qulang::vm::VirtualMachine> vm;
    vm.emplace();
    for (auto _ : state) {
        // The last machine goes and the next is made outside the timing, as
        // the Lua side's state.
        if (p->fresh) {
            state.PauseTiming();
            vm.reset();
            vm.emplace();
            state.ResumeTiming();
        }
        // Measured as scripts run in use: with a budget and the operand-stack cap.
        vm->set_run_budget(qulang::vm::kStageRunBudget);
        const auto rc = vm->execute(*image);
        if (!rc) {
            state.SkipWithError(("run failed: " + std::to_string(rc.error())).c_str());
            return;
        }
    }
}

struct LuaClose {
    void operator()(lua_State* L) const { lua_close(L); }
};

using LuaState = std::unique_ptr<lua_State, LuaClose>;

// A state with the program loaded on its stack, or null with the error in `error`.
LuaState load_lua(const Program* p, std::string& error) {
    LuaState L(luaL_newstate());
    luaL_openlibs(L.get());
    const char* text = p->lua;
#ifdef QLNG_PEER_LUAJIT
    luaJIT_setmode(L.get(), 0, LUAJIT_MODE_ENGINE | LUAJIT_MODE_OFF);
    // Every number is a double there, so json_fmt's integer test is the identity.
    luaL_dostring(L.get(), "math.tointeger = function(x) return x end");
    if (p->lua51 != nullptr) text = p->lua51;
#endif
    if (luaL_loadstring(L.get(), text) != LUA_OK) {
        error = lua_tostring(L.get(), -1);
        return nullptr;
    }
    return L;
}

void run_lua(benchmark::State& state, const Program* p) {
    std::string error;
    LuaState L = load_lua(p, error);
    if (!L) {
        state.SkipWithError(error.c_str());
        return;
    }
    for (auto _ : state) {
        // Made and loaded outside the timing, as our side compiles outside it.
        if (p->fresh) {
            state.PauseTiming();
            L = load_lua(p, error);
            state.ResumeTiming();
        }
        lua_pushvalue(L.get(), -1);
        if (lua_pcall(L.get(), 0, 0, 0) != LUA_OK) {
            state.SkipWithError(lua_tostring(L.get(), -1));
            return;
        }
    }
}

// Keeps the time per iteration of every run for the ratio table.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    // With repetitions the median wins; otherwise the single run counts.
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& r : runs) {
            if (r.error_occurred || r.iterations <= 0) continue;
            const std::string name = r.run_name.function_name;
            const double per_iteration = r.real_accumulated_time / static_cast<double>(r.iterations);
            if (r.run_type == Run::RT_Aggregate) {
                if (r.aggregate_name == "median") {
                    seconds_[name] = per_iteration;
                    from_median_[name] = true;
                }
            } else if (!from_median_[name]) {
                seconds_[name] = per_iteration;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void print_ratios() const {
        std::printf("\nratio (qlng time / %s time):\n", kPeer);
        for (const auto& p : kPrograms) {
            const auto q = seconds_.find(std::string("qlng/") + p.name);
            const auto l = seconds_.find(std::string(kPeer) + "/" + p.name);
            if (q == seconds_.end() || l == seconds_.end()) continue;
            std::printf("  %-12s %6.2f\n", p.name, q->second / l->second);
        }
    }

  private:
    std::map<std::string, double> seconds_;
    std::map<std::string, bool> from_median_;
};

// The process's peak resident set (VmHWM) in kilobytes, or -1. Unlike
// getrusage, it does not count the parent's pages from before the exec.
long peak_resident_kb() {
    std::FILE* f = std::fopen("/proc/self/status", "r");
    if (f == nullptr) return -1;
    long kb = -1;
    char line[256];
    while (std::fgets(line, sizeof line, f) != nullptr)
        if (std::sscanf(line, "VmHWM: %ld kB", &kb) == 1) break;
    std::fclose(f);
    return kb;
}

}  // namespace

int main(int argc, char** argv) {
    for (const auto& p : kPrograms) {
        benchmark::RegisterBenchmark((std::string("qlng/") + p.name).c_str(), run_qlng, &p)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((std::string(kPeer) + "/" + p.name).c_str(), run_lua, &p)
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_ratios();
    benchmark::Shutdown();
    // For side_by_side --memory.
    std::fprintf(stderr, "peak resident set: %ld kB\n", peak_resident_kb());
    return 0;
}
