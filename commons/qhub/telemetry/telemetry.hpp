// The hub's statistics of its cloud and local links, as GET
// "v1/telemetry/tcp" answers them. Read, held and written back unchanged: the
// numbers of states and errors are names only in the web UI.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commons/json/record.hpp"
#include "commons/result/internal_error.hpp"

namespace commons::qhub {

struct CloudTelemetryTrafficDirection {
    std::uint32_t m = 0;  // messages
    std::uint32_t b = 0;  // bytes
    static const commons::json::Record<CloudTelemetryTrafficDirection>& json_record();
    friend bool operator==(const CloudTelemetryTrafficDirection&,
                           const CloudTelemetryTrafficDirection&) = default;
};

struct CloudTelemetryTraffic {
    CloudTelemetryTrafficDirection i;
    CloudTelemetryTrafficDirection o;
    static const commons::json::Record<CloudTelemetryTraffic>& json_record();
    friend bool operator==(const CloudTelemetryTraffic&, const CloudTelemetryTraffic&) = default;
};

// Bytes per second.
struct CloudTelemetryThroughput {
    std::uint32_t i = 0;
    std::uint32_t o = 0;
    static const commons::json::Record<CloudTelemetryThroughput>& json_record();
    friend bool operator==(const CloudTelemetryThroughput&, const CloudTelemetryThroughput&) = default;
};

// Unix seconds; missing or null reads as absent, absent is written as null.
struct CloudTelemetryTimestamps {
    std::optional<std::int64_t> c;   // last connection
    std::optional<std::int64_t> cc;  // last cloud check
    std::optional<std::int64_t> e;   // last error
    std::optional<std::int64_t> s;   // last message sent
    std::optional<std::int64_t> r;   // last message received
    std::optional<std::int64_t> ns;  // last node switch
    static const commons::json::Record<CloudTelemetryTimestamps>& json_record();
    friend bool operator==(const CloudTelemetryTimestamps&, const CloudTelemetryTimestamps&) = default;
};

struct LocalTelemetryTimestamps {
    std::optional<std::int64_t> c;
    std::optional<std::int64_t> s;
    std::optional<std::int64_t> r;
    static const commons::json::Record<LocalTelemetryTimestamps>& json_record();
    friend bool operator==(const LocalTelemetryTimestamps&, const LocalTelemetryTimestamps&) = default;
};

struct CloudTelemetryNodeHistory {
    std::int64_t f = 0;  // first seen
    std::int64_t l = 0;  // last seen
    static const commons::json::Record<CloudTelemetryNodeHistory>& json_record();
    friend bool operator==(const CloudTelemetryNodeHistory&, const CloudTelemetryNodeHistory&) = default;
};

struct CloudTelemetryError {
    std::int64_t t = 0;
    std::uint8_t e = 0;
    std::optional<std::uint8_t> st;  // the TLS step; written as null when absent
    static const commons::json::Record<CloudTelemetryError>& json_record();
    friend bool operator==(const CloudTelemetryError&, const CloudTelemetryError&) = default;
};

struct CloudTelemetry {
    std::uint8_t s = 0;  // link state
    bool c = false;
    std::uint32_t cc = 0;
    std::uint32_t wsd = 0;
    std::optional<std::string> n;  // active node; left out when absent
    std::uint32_t ns = 0;
    std::int64_t ct = 0;
    CloudTelemetryTraffic r;
    CloudTelemetryTraffic w;
    CloudTelemetryThroughput tp;
    CloudTelemetryTimestamps ts;
    std::map<std::string, CloudTelemetryNodeHistory> nd;  // a repeated host keeps the later entry
    std::vector<CloudTelemetryError> er;
    static const commons::json::Record<CloudTelemetry>& json_record();
    friend bool operator==(const CloudTelemetry&, const CloudTelemetry&) = default;
};

struct LocalTelemetry {
    std::uint32_t cc = 0;
    CloudTelemetryTraffic r;
    CloudTelemetryTraffic w;
    CloudTelemetryThroughput tp;
    LocalTelemetryTimestamps ts;
    static const commons::json::Record<LocalTelemetry>& json_record();
    friend bool operator==(const LocalTelemetry&, const LocalTelemetry&) = default;
};

struct Telemetry {
    CloudTelemetry cloud;
    LocalTelemetry local;
    static const commons::json::Record<Telemetry>& json_record();
    friend bool operator==(const Telemetry&, const Telemetry&) = default;
};

// A reply body: one JSON value, nothing after it.
commons::error::Result<Telemetry> read_telemetry(std::string_view body);
// The compact JSON text for the web UI.
std::string write_telemetry(const Telemetry& telemetry);

}  // namespace commons::qhub
