// What the router and the audio side observe, as the store takes it in and
// answers it (seen addresses, announced devices, the Link status, levels,
// the filter preview), and the services the store hosts (OSCQuery, MCP).
// None of these observations commits but the announced devices: they are
// not part of the state.
#include <algorithm>
#include <cmath>
#include <set>

#include "ovanti-zelmor/filter/filter.hpp"
#include "ovanti-zelmor/logger/logger.hpp"
#include "ovanti-zelmor/plane/store.hpp"

namespace zelmor::plane {
namespace {

constexpr std::string_view target = "plane::store";
namespace st = zelmor_api::state;

// The addresses the hub makes itself, which a filter may always be tried on.
constexpr std::string_view kOwnAddresses[] = {
    "/zelmor/local/clock/bpm",       "/zelmor/local/clock/beat",       "/zelmor/local/clock/phase",
    "/zelmor/local/clock/running",   "/zelmor/local/audio/main/level", "/zelmor/local/audio/main/peak",
    "/zelmor/local/audio/main/onset"};

constexpr double kPeakUs = zelmor_api::frames::PEAK_HOLD_US;
constexpr double kMeanSquareUs = zelmor_api::frames::MEAN_SQUARE_US;
constexpr std::uint64_t kClipShownUs = 3'000'000;

// Clamped to 0 for a reading stamped after ts: unsigned subtraction would wrap to a huge age.
double since(std::uint64_t ts, std::uint64_t at) {
  return ts > at ? static_cast<double>(ts - at) : 0.0;
}

}  // namespace

// ---- levels ----

std::optional<std::size_t> mix_slot(std::string_view mix, std::optional<std::size_t> crossing_slot) {
  // Slot 0 is main and the crossing slots follow it, so crossing slot 0 reads meter 1. A mix other
  // than main without a crossing slot has no meter.
  if (mix == "main") return 0;
  if (!crossing_slot) return std::nullopt;
  // A slot past the table has no meter: it never reads another mix's.
  const std::size_t slot = *crossing_slot + 1;
  if (slot >= MeterReadings::kMixSlots) return std::nullopt;
  return slot;
}

// Lets each reading fall off to the moment ts without changing the stored readings, so asking
// twice for the same ts gives the same answer. Every channel gets an entry, with default levels
// when nothing was read; a mix without a slot or a reading is left out.
st::Levels levels_at(std::uint64_t ts, const std::vector<MeteredChannel>& channels,
                     const std::vector<MeteredMix>& mixes, const MeterReadings& readings) {
  st::Levels out;
  out.ts = ts;
  for (const MeteredChannel& c : channels) {
    st::ChannelLevel level;
    level.channel = c.id;
    if (c.audio) {
      auto found = readings.audio.find(c.key);
      if (found != readings.audio.end() && found->second.at) {
        const auto& r = found->second;
        const double d = since(ts, *r.at);
        level.peak = static_cast<float>(r.peak * std::exp(-d / kPeakUs));
        // The mean square decays before the root is taken, so the rms falls more slowly than the
        // constant suggests: after one kMeanSquareUs it is at about 0.61 of its value, not 0.37.
        level.rms = static_cast<float>(std::sqrt(r.mean_square * std::exp(-d / kMeanSquareUs)));
        // The ts >= test guards the unsigned subtraction; a clip stamped after ts does not show.
        level.clipped = r.clipped_at && ts >= *r.clipped_at && ts - *r.clipped_at < kClipShownUs;
      }
    } else {
      auto found = readings.activity.find(c.key);
      if (found != readings.activity.end()) {
        const auto [flash, held] = found->second.level(ts);
        level.peak = flash;
        level.rms = held;
        level.rate = found->second.rate_at(ts);
      } else {
        level.rate = 0.0F;
      }
    }
    out.channels.push_back(std::move(level));
  }
  for (const MeteredMix& m : mixes) {
    if (!m.slot || *m.slot >= MeterReadings::kMixSlots) continue;
    const MeterReadings::Mix& r = readings.mixes[*m.slot];
    if (!r.at) continue;
    const double d = since(ts, *r.at);
    st::MixLevel level;
    level.mix = m.name;
    level.peak = static_cast<float>(r.peak * std::exp(-d / kPeakUs));
    level.rms = static_cast<float>(std::sqrt(r.mean_square * std::exp(-d / kMeanSquareUs)));
    // The limiter's reduction ages from its own stamp, not from the mix reading's.
    const double reduction = r.limiter_at ? r.reduction * std::exp(-since(ts, *r.limiter_at) / kPeakUs) : 0.0;
    // reduction is the share of the level taken away: 0.5 leaves 0.5 and gives about 6.02 dB. The
    // floor of 0.000001 keeps the logarithm finite and caps the result at 120 dB; the test below
    // turns -0 into 0.
    const double db = -20.0 * std::log10(std::min(1.0, std::max(0.000001, 1.0 - reduction)));
    level.reduction_db = db > 0 ? static_cast<float>(db) : 0.0F;
    out.mixes.push_back(std::move(level));
  }
  return out;
}

// Collects the local audio and OSC rows that have a key, since the key is what the readings are
// looked up by; rows of other kinds are left out.
st::Levels Store::levels(std::uint64_t ts) const {
  std::vector<MeteredChannel> channels;
  for (const inputs::InputChannel& row : sync_.inputs.channels) {
    if (!row.key) continue;
    const bool audio = row.kind == st::InputKind::audio;
    if (!audio && row.kind != st::InputKind::osc) continue;
    channels.push_back({"local\u00B7" + row.name, *row.key, audio});
  }
  // The user mixes' crossing slots are the mixes module's; until the store
  // holds them, only `main` has a meter here.
  std::vector<MeteredMix> mixes{{"main", mix_slot("main", std::nullopt)}};
  for (const auto& [name, gains] : gains_)
    if (name != "main") mixes.push_back({name, mix_slot(name, std::nullopt)});
  const MeterReadings readings = setup_data_.meters ? setup_data_.meters() : MeterReadings{};
  return levels_at(ts, channels, mixes, readings);
}

// ---- the filter preview ----

std::expected<st::FilterPreview, ApiError> Store::filter_preview(
    const std::vector<std::string>& lines) const {
  std::set<std::string> known;
  for (const auto& [addr, seen] : setup_data_.seen) known.insert(addr);
  for (std::string_view own : kOwnAddresses) known.insert(std::string(own));
  auto preview = filter::preview(known, lines);
  if (!preview) return std::unexpected(ApiError::invalid_params(preview.error().to_string()));
  return st::FilterPreview{static_cast<std::size_t>(preview->seen),
                           static_cast<std::size_t>(preview->matched), std::move(preview->sends)};
}

// ---- observations ----

void Store::observe_seen(std::vector<zelmor_api::frames::SeenAddr> seen) {
  for (auto& record : seen) {
    // The key is copied out before the record is moved; a later report of the same address
    // replaces the earlier one.
    std::string addr = record.addr;
    setup_data_.seen[std::move(addr)] = std::move(record);
  }
}

// Keeps the whole list as announced, but passes the router just the devices whose input row has a
// key. The router hears of it when those rows changed; the commit happens regardless, since the
// announced list can differ in host or rules alone.
void Store::set_devices(std::vector<AnnouncedDevice> devices) {
  std::vector<inputs::ApplyingFrom::DeviceRow> rows;
  for (const AnnouncedDevice& d : devices) {
    const inputs::InputChannel* row = sync_.inputs.get(d.name);
    if (row == nullptr || !row->key) continue;
    rows.push_back({d.name, d.name, *row->key});
  }
  setup_data_.announced = std::move(devices);
  if (rows != sync_.devices) {
    sync_.devices = std::move(rows);
    if (router_tx_) (void)router_tx_.send(hub::command::Sync{std::make_shared<const hub::SyncState>(sync_)});
  }
  commit_touching(false, false, false);
}

void Store::observe_link(st::LinkStatus link) {
  setup_data_.link = std::move(link);
}

// Fails until the first observe_link; link_now answers the same case with a waiting status
// instead.
std::expected<st::LinkStatus, ApiError> Store::link_status() const {
  if (!setup_data_.link) return std::unexpected(ApiError::failed("Link has not reported yet"));
  return *setup_data_.link;
}

// Microseconds since the first call in this process, which itself returns a value near 0; the
// stamps mean nothing across restarts.
std::uint64_t now_us() {
  static const auto epoch = std::chrono::steady_clock::now();
  const auto since = std::chrono::steady_clock::now() - epoch;
  return static_cast<std::uint64_t>(
      std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::microseconds>(since).count()));
}

st::LinkStatus Store::link_now() const {
  if (setup_data_.link) return *setup_data_.link;
  st::LinkStatus status;
  status.ts = now_us();
  status.mode = st::LinkMode::waiting;
  return status;
}

// The reply is the status as last reported, so a new tempo shows up in it after the next
// observe_link.
std::expected<st::LinkStatus, ApiError> Store::link_send(link::LinkCmd command) {
  if (!setup_data_.link_tx || !setup_data_.link_tx->try_send(std::move(command)))
    return std::unexpected(ApiError::failed("no Link session to send it to"));
  return link_now();
}

// ---- hosted services ----

void McpHost::apply(bool on, std::uint16_t port) {
  if (!on) {
    error.reset();
    if (endpoint) {
      logger::info(target, "plane: MCP off");
      endpoint.reset();
    }
    return;
  }
  // A running server is left as it is even when the port differs: a new port needs an off and an
  // on. Without a spawn function nothing starts.
  if (endpoint || !spawn) return;
  // A port still held by a server stopping a moment ago: retried every
  // 50 ms for 1 s.
  for (int tries = 0;; ++tries) {
    auto started = spawn(port);
    if (started) {
      logger::info(target, "plane: MCP on at {}", *started);
      endpoint = std::move(*started);
      error.reset();
      return;
    }
    // Waits happen for tries 0 to 19, which is twenty pauses; the twenty-first failure, or an
    // error other than a port in use, is reported at once.
    if (started.error().in_use && tries < 20) {
      pause();
      continue;
    }
    logger::warn(target, "MCP unavailable on 127.0.0.1:{}: {}", port, started.error().error);
    error = "127.0.0.1:" + std::to_string(port) + ": " + started.error().error;
    return;
  }
}

// Applies the config's switch before the host is stored, so the returned status shows whether the
// start worked.
st::McpStatus Store::host_mcp(McpHost host) {
  host.apply(setup_.config.api.mcp, setup_.config.api.mcp_port);
  setup_data_.mcp = std::move(host);
  return mcp_status();
}

st::McpStatus Store::mcp_status() const {
  st::McpStatus status;
  if (setup_data_.mcp) {
    status.on = setup_data_.mcp->endpoint.has_value();
    status.endpoint = setup_data_.mcp->endpoint;
    status.error = setup_data_.mcp->error;
  }
  return status;
}

void Store::host_oscquery(std::unique_ptr<OscQueryHost> host) {
  if (host) host->apply(setup_.config.oscquery.enabled);
  setup_data_.oscquery = std::move(host);
  commit_touching(false, false, false);
}

void Store::unhost_oscquery() {
  setup_data_.oscquery.reset();
}

}  // namespace zelmor::plane
