// How one command reads its parameters and writes its answer. A command is a
// handler plus a list of parameter kinds; the parameters are read in the
// handler's order and the first that cannot be read ends the call before the
// handler runs, with an answer in the text form. Arguments are read straight
// from the page's value by the record kit; answers are written by it, keys in
// the order each record's table gives.
#pragma once

#include <algorithm>
#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "commons/error/error.hpp"
#include "commons/json/record.hpp"
#include "commons/text/parse_int.hpp"
#include "desktop/context/app_handle.hpp"
#include "desktop/context/managed_state.hpp"
#include "desktop/context/plugin_table.hpp"

namespace qnly::registry {

using commons::error::TextResult;

using commons::json::Value;
using context::AppHandle;
using context::CommandResult;
using context::Payload;

// A text usable as a template argument: command names and parameter keys.
template <std::size_t N>
struct Key {
    char text[N]{};
    constexpr Key(const char (&s)[N]) { std::copy_n(s, N, text); }
    constexpr std::string_view view() const { return {text, N - 1}; }
};

// What one parameter is read from.
struct ParamItem {
    std::string_view command;
    std::string_view key;
    const Payload& payload;
    AppHandle& app;
};

// ---- exact texts ------------------------------------------------------------

// "invalid args `{key}` for command `{command}`: {reason}"
std::string invalid_args(const ParamItem& item, std::string_view reason);
std::string missing_key_reason(const ParamItem& item);
std::string bytes_payload_reason(const ParamItem& item);
std::string not_managed_text(const ParamItem& item);

// ---- JSON arguments -----------------------------------------------------------

// The member named by the key: an error text (already wrapped) for a raw byte
// payload, nullptr when absent (a payload that is not an object has no members).
TextResult<const Value*> find_member(const ParamItem& item);

// Integer-coded enumerations: specialize with
//   static constexpr std::array<std::pair<E, std::int64_t>, N> list{{...}};
// Any other integer is refused with "invalid value: {n}, expected one of: 1, 2, ...".
template <class E>
struct IntegerVariants;

template <class E>
concept HasIntegerVariants = std::is_enum_v<E> && requires {
    IntegerVariants<E>::list;
};

// "invalid value: {n}, expected one of: {codes}", n as the JSON wrote it.
std::string integer_variant_error(const commons::json::Value& value, std::span<const std::int64_t> codes);

// A signed decimal integer carried as a JSON string, never as a JSON number.
template <std::integral I>
struct DecimalText {};

// How a JSON argument of kind T becomes a value: by default the record kit's reader.
template <class T>
struct Decode {
    using Out = T;
    static commons::error::Result<T> read(const commons::json::Value& v) { return commons::json::read<T>(v); }
};

template <HasIntegerVariants E>
struct Decode<E> {
    using Out = E;
    static commons::error::Result<E> read(const commons::json::Value& v) {
        static constexpr auto codes = [] {
            std::array<std::int64_t, IntegerVariants<E>::list.size()> out{};
            for (std::size_t i = 0; i < out.size(); ++i) out[i] = IntegerVariants<E>::list[i].second;
            return out;
        }();
        if (!v.is_integer())
            return std::unexpected(commons::json::invalid_type(
                v, commons::json::Context(commons::json::Origin::Document), "an integer"));
        for (const auto& [value, code] : IntegerVariants<E>::list) {
            if (v.kind() == commons::json::Kind::Unsigned && code >= 0 &&
                v.as_u64() == static_cast<std::uint64_t>(code))
                return value;
            if (v.kind() == commons::json::Kind::Signed && v.as_i64() == code) return value;
        }
        return commons::error::fail(integer_variant_error(v, codes));
    }
};

template <std::integral I>
struct Decode<DecimalText<I>> {
    using Out = I;
    static commons::error::Result<I> read(const commons::json::Value& v) {
        auto text = commons::json::read<std::string>(v);
        if (!text) return std::unexpected(std::move(text).error());
        auto number = commons::text::parse_int<I>(*text);
        if (!number) return commons::error::fail(std::string(number.error().text()));
        return *number;
    }
};

// ---- parameter kinds ----------------------------------------------------------
// Each kind reads what it holds for the call (`Held`) and passes it to the handler.

// A required JSON argument.
template <Key K, class T>
struct Arg {
    static_assert(!K.view().empty(), "every argument has a name");
    static constexpr std::string_view key = K.view();
    using Held = typename Decode<T>::Out;

    static TextResult<Held> read(const ParamItem& item) {
        auto member = find_member(item);
        if (!member) return std::unexpected(std::move(member).error());
        if (*member == nullptr) return std::unexpected(invalid_args(item, missing_key_reason(item)));
        auto decoded = Decode<T>::read(**member);
        if (!decoded) return std::unexpected(invalid_args(item, decoded.error().message()));
        return std::move(*decoded);
    }
    static Held&& pass(Held& v) { return std::move(v); }
};

// A JSON argument that may be absent or null, both meaning "not given".
template <Key K, class T>
struct OptArg {
    static constexpr std::string_view key = K.view();
    using Held = std::optional<typename Decode<T>::Out>;

    static TextResult<Held> read(const ParamItem& item) {
        auto member = find_member(item);
        if (!member) return std::unexpected(std::move(member).error());
        if (*member == nullptr || (*member)->is_null()) return Held{};
        auto given = Arg<K, T>::read(item);
        if (!given) return std::unexpected(std::move(given).error());
        return Held(std::move(*given));
    }
    static Held&& pass(Held& v) { return std::move(v); }
};

// A managed service, looked up by type; the command borrows it for the call.
template <Key K, class S>
struct Service {
    static constexpr std::string_view key = K.view();
    using Held = std::shared_ptr<S>;

    static TextResult<Held> read(const ParamItem& item) {
        if (auto service = item.app.state().template try_get<S>()) return service;
        return std::unexpected(not_managed_text(item));
    }
    static S& pass(Held& v) { return *v; }
};

// Several managed services read one after the other, each under its own key
// and failing as it would alone, and handed over as one record `R` of
// references in the same order: a set of services that handlers share.
template <class R, class... S>
struct ServiceSet {
    static constexpr std::string_view key = {};  // each part reads under its own
    using Held = std::tuple<typename S::Held...>;

    static TextResult<Held> read(const ParamItem& item) {
        Held out;
        std::string failure;
        const bool complete = [&]<std::size_t... I>(std::index_sequence<I...>) {
            return ([&] {
                using Part = std::tuple_element_t<I, std::tuple<S...>>;
                auto got = Part::read(ParamItem{item.command, Part::key, item.payload, item.app});
                if (!got) {
                    failure = std::move(got).error();
                    return false;
                }
                std::get<I>(out) = std::move(*got);
                return true;
            }() && ...);
        }
        (std::index_sequence_for<S...>{});
        if (!complete) return std::unexpected(std::move(failure));
        return out;
    }
    static R pass(Held& v) {
        return std::apply([](auto&... parts) { return R{S::pass(parts)...}; }, v);
    }
};

// The application handle: always there.
template <Key K>
struct App {
    static constexpr std::string_view key = K.view();
    using Held = AppHandle*;

    static TextResult<Held> read(const ParamItem& item) { return &item.app; }
    static AppHandle& pass(Held& v) { return *v; }
};

// ---- answers -----------------------------------------------------------------

// A value as the page receives it: through the record kit's writers (records
// through their field tables), or a `to_value(const T&)` found next to the
// type where a record's order is not its table's.
template <class T>
Value answer_value(const T& value);

namespace detail {
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};
template <class T>
struct IsExpected : std::false_type {};
template <class T, class E>
struct IsExpected<std::expected<T, E>> : std::true_type {};
}  // namespace detail

template <class T>
Value answer_value(const T& value) {
    if constexpr (commons::json::Writable<T>) {
        return commons::json::write(value);
    } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
        return Value::from_string(std::string(std::string_view(value)));
    } else if constexpr (detail::IsOptional<T>::value) {
        return value ? answer_value(*value) : Value();
    } else if constexpr (detail::IsVector<T>::value) {
        std::vector<Value> out;
        out.reserve(value.size());
        for (const auto& item : value) out.push_back(answer_value(item));
        return Value::array(std::move(out));
    } else {
        return to_value(value);
    }
}

// A handler's result: success as its JSON; a text error as a JSON string; an
// error value as its {"kind", "message"} object.
template <class R>
CommandResult answer(R&& result) {
    using T = std::remove_cvref_t<R>;
    if constexpr (detail::IsExpected<T>::value) {
        using E = typename T::error_type;
        if (!result) {
            if constexpr (std::is_same_v<E, commons::error::Error>)
                return std::unexpected(result.error().to_value());
            else
                return context::text_error(std::string(result.error()));
        }
        if constexpr (std::is_void_v<typename T::value_type>)
            return Value();
        else
            return answer_value(*result);
    } else {
        return answer_value(result);
    }
}

// ---- running a command ----------------------------------------------------------

template <auto Fn, class... P>
CommandResult run(std::string_view command, const Payload& payload, AppHandle& app) {
    using Params = std::tuple<P...>;
    std::tuple<std::optional<typename P::Held>...> slots;
    std::string failure;
    const bool complete = [&]<std::size_t... I>(std::index_sequence<I...>) {
        return ([&] {
            using Param = std::tuple_element_t<I, Params>;
            auto got = Param::read(ParamItem{command, Param::key, payload, app});
            if (!got) {
                failure = std::move(got).error();
                return false;
            }
            std::get<I>(slots).emplace(std::move(*got));
            return true;
        }() && ...);
    }
    (std::index_sequence_for<P...>{});
    if (!complete) return context::text_error(std::move(failure));

    return [&]<std::size_t... I>(std::index_sequence<I...>)->CommandResult {
        using R =
            std::invoke_result_t<decltype(Fn),
                                 decltype(std::tuple_element_t<I, Params>::pass(*std::get<I>(slots)))...>;
        if constexpr (std::is_void_v<R>) {
            std::invoke(Fn, std::tuple_element_t<I, Params>::pass(*std::get<I>(slots))...);
            return Value();
        } else {
            return answer(std::invoke(Fn, std::tuple_element_t<I, Params>::pass(*std::get<I>(slots))...));
        }
    }
    (std::index_sequence_for<P...>{});
}

using Runner = CommandResult (*)(std::string_view command, const Payload& payload, AppHandle& app);

// One key of a command's argument object, as the page must spell it.
struct ArgKey {
    std::string_view key;
    bool optional;
};

namespace detail {
// Which parameters the page gives: the JSON arguments, not the services or the handle.
template <class P>
struct PageArg {
    static constexpr int kind = 0;
};
template <Key K, class T>
struct PageArg<Arg<K, T>> {
    static constexpr int kind = 1;
};
template <Key K, class T>
struct PageArg<OptArg<K, T>> {
    static constexpr int kind = 2;
};

template <class... P>
inline constexpr auto kArgKeys = [] {
    std::array<ArgKey, ((PageArg<P>::kind != 0 ? 1 : 0) + ... + 0)> out{};
    std::size_t i = 0;
    ((PageArg<P>::kind != 0 ? (out[i++] = ArgKey{P::key, PageArg<P>::kind == 2}, 0) : 0), ...);
    return out;
}();
}  // namespace detail

struct Entry {
    std::string_view name;
    context::Mode mode;
    Runner run;
    // The argument keys in the handler's order.
    std::span<const ArgKey> args;
    // Where an asynchronous command's task runs (see context::Lane).
    context::Lane lane = context::Lane::Local;
    // The row named its lane rather than a bare Mode::Async: the
    // application's table holds no other asynchronous row.
    bool lane_named = false;
};

// One table row: the name, where it runs, the handler and its parameters in the
// handler's order. Where it runs is Mode::Sync (on the calling thread), or a
// lane (a task there); a bare Mode::Async runs on Lane::Local.
template <Key Name, auto Where, auto Fn, class... P>
constexpr Entry command() {
    using W = decltype(Where);
    static_assert(std::is_same_v<W, context::Mode> || std::is_same_v<W, context::Lane>,
                  "a row runs by a Mode or on a Lane");
    if constexpr (std::is_same_v<W, context::Lane>)
        return Entry{Name.view(), context::Mode::Async, &run<Fn, P...>, detail::kArgKeys<P...>, Where, true};
    else
        return Entry{Name.view(), Where, &run<Fn, P...>, detail::kArgKeys<P...>};
}

}  // namespace qnly::registry
