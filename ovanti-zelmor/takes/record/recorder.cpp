/*
 * Records travel from the callers' threads through one queue, and audio blocks through separate
 * rings, to a TakeWriter that turns both into files. Each turn of the writer drains the queue
 * first, then the audio, then flushes if it is time to. Times are counted from the instant `start`
 * reads, so the event log, the tracks and take.toml share one zero. Queue, stop flag, lists and
 * audio handover sit in RecorderShared, which both sides own, while the writer holds its Recorder
 * weakly. `finish` raises the stop flag and waits for the turn that drains the queue and syncs.
 */
#include "ovanti-zelmor/takes/record/recorder.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "ovanti-base/thread_name.hpp"
#include "ovanti-time/host_time.hpp"
#include "ovanti-zelmor/shell/logger/logger.hpp"
#include "ovanti-zelmor/takes/record/folder.hpp"
#include "zelmor-api/state/names.hpp"

namespace zelmor::takes {
namespace {

constexpr std::string_view recorder_target = "zelmor::takes::record";
// Records the queue may hold; `offer` counts those it cannot send.
constexpr std::size_t kQueue = 65536;

// Appends the lowest byte first, so the bytes do not depend on the machine: 0x0102 in 2 bytes
// becomes 02 01. Bits above the given width are cut without notice, so the width must fit the
// value.
void put(std::vector<std::uint8_t>& b, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
// Copies the bit pattern, since a conversion to an integer would lose the fraction.
void put_f64(std::vector<std::uint8_t>& b, double d) {
  std::uint64_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  put(b, bits, 8);
}

// `process_audio` builds the Instant again from this count, so both ends must stay on the steady
// clock.
std::int64_t ns_of(Instant at) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
}

// Makes a folder with mode 0777 before the mask; `exist_ok` for the parents.
Result<void> make_folder(const Path& path, bool parents) {
  if (parents) {
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    if (ec) return std::unexpected(ovanti_base::Error::system(ec));
    return {};
  }
  // Unlike create_directories, mkdir fails when the folder exists, so a new take cannot overwrite
  // the files of an earlier one.
  if (::mkdir(path.c_str(), 0777) != 0) return std::unexpected(ovanti_base::Error::from_errno(errno));
  return {};
}

}  // namespace

// This text is also the key for origin ids: one name at two addresses gets two ids.
std::string Origin::text() const {
  return addr ? name + " " + addr->to_string() : name;
}

// The address is cut off at the first blank. Without a blank, find gives npos and substr keeps the
// whole text.
std::optional<std::string> Origin::channel_of(std::string_view text) {
  const std::string_view word = text.substr(0, text.find(' '));
  const auto parts = zelmor_api::state::split_id(word);
  if (!parts || parts->hub != zelmor_api::state::LOCAL_HUB) return std::nullopt;
  return std::string(parts->channel);
}

// "/zelmor/local/midi/pad/ump" gives device "pad" with `ump` set. An empty device, a missing last
// part or anything after it, as in "pad/raw/x", gives none.
std::optional<MidiUnit> midi_unit(std::string_view address) {
  constexpr std::string_view prefix = "/zelmor/local/midi/";
  if (!address.starts_with(prefix)) return std::nullopt;
  const std::string_view rest = address.substr(prefix.size());
  const std::size_t slash = rest.find('/');
  if (slash == 0 || slash == std::string_view::npos) return std::nullopt;
  const std::string_view form = rest.substr(slash + 1);
  if (form != "raw" && form != "ump") return std::nullopt;
  return MidiUnit{std::string(rest.substr(0, slash)), form == "ump"};
}

// ---- the audio feed ----

void AudioRecTx::push_all(std::span<const float> samples, Instant at, std::span<const ChannelBlock> remotes) {
  // Room for samples and header is checked before anything is written. A block written by half
  // would shift every later header against its samples.
  if (samples.size() != block_len_ || program_.free() < block_len_ || headers_.free() == 0) {
    ++dropped_;
    return;
  }
  program_.write(samples);
  // Stays 0 when the channel rings lack room for all fitting blocks. The program block then goes
  // in without them and `dropped_` does not change.
  std::uint16_t pushed = 0;
  if (channel_headers_ && channel_samples_) {
    std::size_t fitting = 0;
    for (const ChannelBlock& c : remotes) fitting += c.samples.size() == block_len_ ? 1 : 0;
    // The block header carries the number of channels in 16 bits.
    fitting = std::min<std::size_t>(fitting, 65535);
    if (fitting > 0 && channel_headers_->free() >= fitting &&
        channel_samples_->free() >= fitting * block_len_) {
      for (const ChannelBlock& c : remotes) {
        // The same length test as in the count above, so `pushed` ends equal to `fitting` and the
        // room checked there is enough.
        if (c.samples.size() != block_len_ || pushed == fitting) continue;
        channel_samples_->write(c.samples);
        const feed::ChannelHeader h{c.key, c.delay};
        channel_headers_->write({&h, 1});
        ++pushed;
      }
    }
  }
  // Samples go in before their header: every header the writer sees has them.
  const feed::BlockHeader header{ns_of(at), pushed};
  headers_.write({&header, 1});
}

void AudioRecTx::push_all(std::span<const float> samples, std::uint64_t instant_ns,
                          std::span<const ChannelBlock> remotes) {
  push_all(samples, ovanti_time::HostTime{instant_ns}.instant(), remotes);
}

// ---- the recorder ----

Result<std::shared_ptr<Recorder>> Recorder::start(const Path& folder, Meta meta, Options options) {
  // A bare folder name has no parent, and there is nothing to create for it.
  if (folder.has_parent_path()) {
    if (auto made = make_folder(folder.parent_path(), true); !made)
      return std::unexpected(made.error().context(fmt::format("creating {}", folder.string())));
  }
  if (auto made = make_folder(folder, false); !made)
    return std::unexpected(made.error().context(fmt::format("creating take {}", folder.string())));

  // The zero of the take. The hub time below is made from this same reading, so both name one
  // moment.
  const Instant started = options.now();
  meta.version = 1;
  const auto wall_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(options.wall().time_since_epoch()).count();
  // The field is unsigned; a wall clock before 1970 is stored as 0.
  meta.started_unix_ms = wall_ms < 0 ? 0 : static_cast<std::uint64_t>(wall_ms);
  meta.hub_us_at_start = ovanti_time::micros_since_epoch(ovanti_time::HostTime::from_instant(started));

  auto log = EventLog::create(folder / "events.bin");
  if (!log) return std::unexpected(log.error());
  auto audio =
      wav::Writer::create(folder / "audio.wav", meta.sample_rate, meta.channels,
                          take_bext(folder, meta, static_cast<std::int64_t>(meta.started_unix_ms * 1000)));
  if (!audio) return std::unexpected(audio.error());

  // The constructor is private, which make_shared could not call.
  std::shared_ptr<Recorder> recorder(new Recorder());
  recorder->folder_ = folder;
  recorder->meta_ = meta;
  recorder->started_ = started;
  recorder->shared_ = std::make_shared<RecorderShared>();
  auto [tx, rx] = ovanti_rt::locked_queue<Rec>(kQueue, recorder->shared_->wake);
  recorder->shared_->queue = tx;
  // The last argument becomes a weak pointer. A strong one would let the writer keep the Recorder
  // alive, and its destructor, which stops the writer, would not run.
  auto writer = std::make_unique<TakeWriter>(std::move(meta), folder, std::move(*log), std::move(*audio),
                                             started, recorder->shared_, std::move(rx), recorder);
  if (!options.thread) {
    recorder->unthreaded_ = std::move(writer);
    return recorder;
  }
  // The std::thread constructor throws when the system cannot start a thread; here that becomes an
  // ordinary error result.
  try {
    recorder->thread_.emplace([writer = std::move(writer), folder, now = options.now]() mutable {
      ovanti_base::threads::set_name("ovanti-zelmor record");
      (void)writer->flush(false, now());  // take.toml and the headers exist at once
      std::shared_ptr<RecorderShared> shared = writer->shared();
      for (;;) {
        // Read before the turn, so records queued before the stop are still drained by it. The
        // acquire pairs with the release in `finish`.
        const bool stop = shared->stop.load(std::memory_order_acquire);
        // The audio rings are made without the parker, so this limit also sets how often audio is
        // looked for when no records come.
        if (!stop) writer->wait(std::chrono::milliseconds(20));
        Result<bool> go_on = writer->turn(now(), stop);
        if (!go_on) {
          const std::string text = go_on.error().to_string();
          logger::warn(recorder_target, "record: {}; recording stopped, the hub goes on ({})", text,
                       folder.string());
          // `failure` is read by other threads through the Recorder, under this same lock.
          std::lock_guard lock(shared->handover);
          shared->failure = text;
          break;
        }
        if (!*go_on) break;
      }
    });
  } catch (const std::system_error& e) {
    return std::unexpected(ovanti_base::Error::system(e.code()));
  }
  return recorder;
}

// A `finish` called earlier does no harm: the thread has been taken out by then and there is
// nothing left to join.
Recorder::~Recorder() {
  finish();
}

// Any result but `sent` counts as a drop. The counter orders no other data, so relaxed is enough.
void Recorder::offer(Rec record) {
  if (shared_->queue.send(std::move(record)) != ovanti_rt::Sent::sent) {
    shared_->dropped.fetch_add(1, std::memory_order_relaxed);
  }
}

// Encoding happens on the caller's thread; the queue holds finished bytes and no reference to the
// message.
void Recorder::osc(Instant at, const Origin& origin, const ovanti_osc::types::Message& message) {
  auto bytes = message.encode();
  if (!bytes) return;  // cannot be encoded: left out, not counted
  offer(rec::Osc{at, origin, std::move(*bytes)});
}

void Recorder::port(Instant at, const Origin& origin, std::string_view name) {
  offer(rec::Port{at, origin, std::string(name)});
}

void Recorder::delays(Instant at, std::uint32_t signal_ms, std::uint32_t other_ms) {
  offer(rec::Delay{at, signal_ms, other_ms});
}

void Recorder::segment(Instant at, double tempo, double beat, std::uint8_t mode, bool playing,
                       double quantum) {
  offer(rec::Segment{at, tempo, beat, mode, playing, quantum});
}

// Switches bypass the queue: they go to a list that each flush copies into take.toml. One from
// before the start gets time 0, since the difference would be negative.
void Recorder::switched(Instant at, Layer layer, std::string name) {
  const std::uint64_t t =
      at <= started_ ? 0
                     : static_cast<std::uint64_t>(
                           std::chrono::duration_cast<std::chrono::microseconds>(at - started_).count());
  std::lock_guard lock(shared_->lists);
  shared_->switches.push_back(TakeSwitch{t, layer, std::move(name)});
}

std::vector<TakeVideo> Recorder::videos() const {
  std::lock_guard lock(shared_->lists);
  return shared_->videos;
}

// Both sample rings are sized in whole blocks: with a `block_len` of 960 the program ring holds
// 400 * 960 = 384,000 floats. The max keeps the size above zero for an empty block. Without
// `names` no channel rings are made, and the take gets no track files.
AudioRecTx Recorder::audio_tap(std::size_t block_len, std::optional<Names> names) {
  auto [program_tx, program_rx] =
      ovanti_rt::run_ring<float>(feed::kBlocks * std::max<std::size_t>(block_len, 1));
  auto [headers_tx, headers_rx] = ovanti_rt::run_ring<feed::BlockHeader>(feed::kBlocks);
  std::optional<ovanti_rt::RunProducer<feed::ChannelHeader>> ch_tx;
  std::optional<ovanti_rt::RunProducer<float>> cs_tx;
  AudioRecRx rx{block_len, std::move(program_rx), std::move(headers_rx), std::nullopt, std::nullopt, nullptr};
  if (names) {
    auto [h_tx, h_rx] = ovanti_rt::run_ring<feed::ChannelHeader>(feed::kChannelBlocks);
    auto [s_tx, s_rx] =
        ovanti_rt::run_ring<float>(feed::kChannelBlocks * std::max<std::size_t>(block_len, 1));
    ch_tx.emplace(std::move(h_tx));
    cs_tx.emplace(std::move(s_tx));
    rx.channel_headers.emplace(std::move(h_rx));
    rx.channel_samples.emplace(std::move(s_rx));
    rx.names = std::move(*names);
  }
  {
    // The writer picks this half up in `step` and keeps it for the rest of the take, so a take has
    // one tap.
    std::lock_guard lock(shared_->handover);
    shared_->audio = std::move(rx);
  }
  return AudioRecTx(block_len, std::move(program_tx), std::move(headers_tx), std::move(ch_tx),
                    std::move(cs_tx));
}

void Recorder::finish() {
  if (!shared_) return;
  // The flag is set before the wake-up, so that the woken writer finds it.
  shared_->stop.store(true, std::memory_order_release);
  shared_->wake->unpark();
  std::optional<std::thread> thread;
  {
    // The exchange hands the thread to a single caller, so it is joined once. The join happens
    // after the lock is released.
    std::lock_guard lock(thread_lock_);
    thread = std::exchange(thread_, std::nullopt);
  }
  if (thread && thread->joinable()) {
    // A thread cannot join itself; std::thread reports that as an error.
    if (thread->get_id() == std::this_thread::get_id()) {
      thread->detach();
    } else {
      thread->join();
    }
  }
}

std::optional<std::string> Recorder::failure() const {
  std::lock_guard lock(shared_->handover);
  return shared_->failure;
}

// Gives the writer away: a second call returns null, as does a call on a recorder started with a
// thread.
std::unique_ptr<TakeWriter> Recorder::writer() {
  return std::move(unthreaded_);
}

// ---- the writer ----

TakeWriter::TakeWriter(Meta meta, Path folder, EventLog log, wav::Writer audio, Instant started,
                       std::shared_ptr<RecorderShared> shared, ovanti_rt::Receiver<Rec> queue,
                       std::weak_ptr<Recorder> owner)
    : meta_(std::move(meta)),
      folder_(std::move(folder)),
      log_(std::move(log)),
      audio_(std::move(audio)),
      started_(started),
      shared_(std::move(shared)),
      queue_(std::move(queue)),
      owner_(std::move(owner)) {}

void TakeWriter::wait(std::chrono::nanoseconds longest) {
  if (queue_.empty()) shared_->wake->park_for(longest);
}

// Instants before the start become 0; cast to unsigned, a negative difference would turn into a
// huge time.
std::uint64_t TakeWriter::t_us(Instant at) const {
  if (at <= started_) return 0;
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(at - started_).count());
}

Result<bool> TakeWriter::turn(Instant now, bool stop) {
  Result<bool> go_on = step(now, stop);
  // The error of this flush is dropped on purpose: the caller gets the first one, which ended the
  // take.
  if (!go_on) (void)flush(true, now);
  return go_on;
}

Result<bool> TakeWriter::step(Instant now, bool stop) {
  now_ = now;
  // Everything queued; at a stop the queue is drained whole.
  for (;;) {
    std::optional<Rec> record = queue_.try_recv();
    if (!record) {
      // At a stop, a failed `try_recv` does not end the drain while the queue still reports
      // records; the loop tries again.
      if (!stop || queue_.empty()) break;
      continue;
    }
    if (auto w = write(*record); !w) return std::unexpected(w.error());
  }
  if (!rx_) {
    // With no feed yet and the Recorder gone, no audio can arrive any more, so the take ends here
    // even without a stop.
    if (owner_.expired()) {
      if (auto f = flush(true, now); !f) return std::unexpected(f.error());
      return false;
    }
    std::lock_guard lock(shared_->handover);
    rx_ = std::exchange(shared_->audio, std::nullopt);
  }
  if (rx_) {
    if (auto a = process_audio(); !a) return std::unexpected(a.error());
  }
  // Turns come more often than flushes. With checks at 0, 250, 500, 750 and 1000 ms, the first and
  // the last sync and those between only flush. A stop passes both tests and ends in a sync.
  if (!stop && last_check_ && now - *last_check_ < std::chrono::milliseconds(250)) return true;
  last_check_ = now;
  if (!stop && last_sync_ && now - *last_sync_ < std::chrono::seconds(1)) {
    if (auto f = flush(false, now); !f) return std::unexpected(f.error());
  } else {
    if (auto f = flush(true, now); !f) return std::unexpected(f.error());
    last_sync_ = now;
  }
  return !stop;
}

// Ids count up from 0 in order of first use. The origin record is logged before the record that
// needs it, so a reader going forward knows each id when it meets it.
Result<std::uint16_t> TakeWriter::origin_id(const Origin& origin, std::uint64_t t) {
  const std::string text = origin.text();
  if (auto found = origins_.find(text); found != origins_.end()) return found->second;
  // 65,535 known origins have used the ids 0 to 65534; the next one gets 65535, which is
  // kOverflowOrigin.
  if (origins_.size() >= kOverflowOrigin) {
    // Ids are never given twice: every further origin shares the last id.
    shared_->overflow_origins.fetch_add(1, std::memory_order_relaxed);
    // The text is kept although its id is shared, so that each further origin is counted once and
    // not at every record.
    origins_.emplace(text, kOverflowOrigin);
    if (!overflow_written_) {
      overflow_written_ = true;
      std::vector<std::uint8_t> payload;
      put(payload, kOverflowOrigin, 2);
      payload.insert(payload.end(), kOverflowText.begin(), kOverflowText.end());
      if (auto w = log_.record(Kind::origin, t, payload); !w) return std::unexpected(w.error());
    }
    return kOverflowOrigin;
  }
  const auto id = static_cast<std::uint16_t>(origins_.size());
  std::vector<std::uint8_t> payload;
  put(payload, id, 2);
  payload.insert(payload.end(), text.begin(), text.end());
  if (auto w = log_.record(Kind::origin, t, payload); !w) return std::unexpected(w.error());
  origins_.emplace(text, id);
  return id;
}

Result<void> TakeWriter::write(const Rec& record) {
  std::vector<std::uint8_t> payload;
  return std::visit(
      [&](const auto& r) -> Result<void> {
        using R = std::decay_t<decltype(r)>;
        const std::uint64_t t = t_us(r.at);
        if constexpr (std::is_same_v<R, rec::Osc>) {
          auto id = origin_id(r.origin, t);
          if (!id) return std::unexpected(id.error());
          put(payload, *id, 2);
          payload.insert(payload.end(), r.bytes.begin(), r.bytes.end());
          // Of the four kinds of record, OSC messages alone count as events.
          ++meta_.events;
          return log_.record(Kind::osc, t, payload);
        } else if constexpr (std::is_same_v<R, rec::Delay>) {
          meta_.signal_delay_ms = r.signal_ms;
          put(payload, r.signal_ms, 4);
          put(payload, r.other, 4);
          return log_.record(Kind::delays, t, payload);
        } else if constexpr (std::is_same_v<R, rec::Segment>) {
          // Each segment overwrites this, so take.toml shows the quantum of the latest one; the
          // signal delay above works the same way.
          meta_.quantum = r.quantum;
          put_f64(payload, r.tempo);
          put_f64(payload, r.beat);
          // The byte for playing comes before the one for mode, and the payload has 8 + 8 + 1 + 1
          // + 8 = 26 bytes. Readers of the log depend on this order.
          payload.push_back(r.playing ? 1 : 0);
          payload.push_back(r.mode);
          put_f64(payload, r.quantum);
          return log_.record(Kind::segment, t, payload);
        } else {
          auto id = origin_id(r.origin, t);
          if (!id) return std::unexpected(id.error());
          // The first port name of an origin is kept and later ones are skipped. Origins that
          // share the overflow id share one port record too.
          if (!ported_.insert(*id).second) return {};
          put(payload, *id, 2);
          payload.insert(payload.end(), r.name.begin(), r.name.end());
          return log_.record(Kind::port, t, payload);
        }
      },
      record);
}

namespace {
// Takes `n` values from a run ring into `out`.
template <typename T>
void take(ovanti_rt::RunConsumer<T>& ring, std::size_t n, std::vector<T>& out) {
  // The caller must know that `n` values are there. They may wrap around the end of the ring: 5
  // values with 3 before the end come as runs of 3 and 2.
  out.resize(n);
  auto [a, b] = ring.runs(n);
  std::copy(a.begin(), a.end(), out.begin());
  std::copy(b.begin(), b.end(), out.begin() + static_cast<std::ptrdiff_t>(a.size()));
  // Comes after the copies, because advancing gives the space back to the producer.
  ring.advance(n);
}
}  // namespace

// Lengths here count interleaved samples, while `frame` counts one sample per channel: a stereo
// block of 960 samples is 480 frames. A block goes through program, tracks and anchor before
// `frames_` moves on, so all three see the frame at which it begins.
Result<void> TakeWriter::process_audio() {
  AudioRecRx& rx = *rx_;
  const std::size_t len = rx.block_len;
  const std::uint64_t channels = std::max<std::uint64_t>(meta_.channels, 1);
  const std::uint64_t rate = std::max<std::uint64_t>(meta_.sample_rate, 1);
  std::vector<feed::BlockHeader> header;
  std::vector<feed::ChannelHeader> channel;
  while (rx.headers.available() > 0) {
    take(rx.headers, 1, header);
    take(rx.program, len, block_);
    if (auto w = audio_.append(block_); !w) return w;
    const Instant at{std::chrono::nanoseconds(header[0].at_ns)};
    const std::uint64_t at_us = t_us(at);
    // The header was made for the start of the take, but the audio begins with its first block, so
    // the start is set again from that block. This must precede `open_track`, which copies the
    // header for each track.
    if (first_block_) {
      first_block_ = false;
      const std::int64_t start_us = static_cast<std::int64_t>(meta_.started_unix_ms * 1000 + at_us);
      const std::int64_t secs = start_us / 1'000'000;
      audio_.bext().set_start(meta_.sample_rate, start_us, utc_offset_at(secs));
    }
    const std::uint64_t frame = frames_;
    for (OpenTrack& t : tracks_) t.fed = false;
    for (std::uint16_t i = 0; i < header[0].channels && rx.channel_headers && rx.channel_samples; ++i) {
      take(*rx.channel_headers, 1, channel);
      take(*rx.channel_samples, len, channel_block_);
      auto found = std::find_if(tracks_.begin(), tracks_.end(),
                                [&](const OpenTrack& t) { return t.key == channel[0].key; });
      if (found == tracks_.end()) {
        if (auto o = open_track(channel[0].key, channel[0].delay, frame, at_us); !o) return o;
        // push_back may have moved the vector, so the iterator is taken anew.
        found = tracks_.end() - 1;
      }
      // Samples from before the start of the take are cut off, over several blocks if `skip` is
      // longer than one.
      const std::size_t skip = static_cast<std::size_t>(std::min<std::uint64_t>(found->skip, len));
      found->skip -= skip;
      if (auto w = found->writer.append(std::span<const float>(channel_block_).subspan(skip)); !w) return w;
      found->fed = true;
    }
    // Tracks that got no block this time are filled with silence, or their later audio would sit
    // too early against audio.wav. What is still to be skipped shortens the silence as well.
    for (OpenTrack& t : tracks_) {
      if (t.fed) continue;
      const std::size_t skip = static_cast<std::size_t>(std::min<std::uint64_t>(t.skip, len));
      t.skip -= skip;
      if (auto w = t.writer.append_silence(len - skip); !w) return w;
    }
    // An anchor ties a frame to a take time. One is written for the first block, after a second,
    // or when the block is over 20 ms from where the last anchor puts it. At 48,000 Hz, 24,000
    // frames after an anchor mean 500,000 us; a block arriving at 530,000 us is 30,000 off and
    // gets its own.
    bool anchor = !anchor_ || at_us >= anchor_->t_us + 1'000'000;
    if (!anchor) {
      const std::uint64_t expected = anchor_->t_us + (frame - anchor_->frame) * 1'000'000 / rate;
      const std::uint64_t off = at_us > expected ? at_us - expected : expected - at_us;
      anchor = off > 20'000;
    }
    if (anchor) {
      std::vector<std::uint8_t> payload;
      put(payload, frame, 8);
      payload.push_back(0);
      if (auto w = log_.record(Kind::anchor, at_us, payload); !w) return w;
      anchor_ = Anchor{frame, at_us};
    }
    frames_ += len / channels;
  }
  return {};
}

// The channel's audio is `delay` frames old, so its file begins that much earlier than the current
// block. At 48,000 Hz, frame 48,000 and delay 4,800 give first frame 43,200 and a start 100,000 us
// back. At frame 960 the audio would reach before the take: the first frame is 0, and (4,800 -
// 960) * 2 = 7,680 stereo samples are skipped.
Result<void> TakeWriter::open_track(std::uint32_t key, std::uint32_t delay, std::uint64_t frame,
                                    std::uint64_t at_us) {
  const std::uint64_t channels = std::max<std::uint64_t>(meta_.channels, 1);
  const std::uint64_t rate = std::max<std::uint64_t>(meta_.sample_rate, 1);
  auto [channel, peer] = rx_->names ? rx_->names(key) : std::pair{fmt::format("key-{}", key), std::nullopt};
  // The key in the name keeps files apart when two channel names are equal after `sanitize`.
  const std::string file = fmt::format("track-{:02}-{}.wav", key, sanitize(channel));
  const std::uint64_t first_frame = delay > frame ? 0 : frame - delay;
  const std::uint64_t back_us = std::min<std::uint64_t>(frame, delay) * 1'000'000 / rate;
  const std::uint64_t start_us = at_us > back_us ? at_us - back_us : 0;
  const std::uint64_t skip = delay > frame ? (delay - frame) * channels : 0;
  wav::Bext bext = audio_.bext();
  std::string shown = channel;
  constexpr std::string_view dot = zelmor_api::state::ID_DOT;
  for (std::size_t at = shown.find(dot); at != std::string::npos; at = shown.find(dot, at + 1))
    shown.replace(at, dot.size(), "/");
  bext.description = fmt::format("{} - {}", bext.description, shown);
  // The time reference counts in frames, so the track's first frame is simply added to the
  // program's.
  bext.time_reference += first_frame;
  auto writer = wav::Writer::create(folder_ / file, meta_.sample_rate, meta_.channels, std::move(bext));
  if (!writer) return std::unexpected(writer.error().context(fmt::format("creating {}", file)));
  // Track and take.toml entry are added after the file exists, so a failed create leaves neither
  // behind.
  tracks_.push_back(OpenTrack{std::move(*writer), key, skip, false});
  meta_.track.push_back(TrackMeta{file, channel, peer, first_frame, start_us});
  return {};
}

Result<void> TakeWriter::flush(bool sync, std::optional<Instant> now) {
  // Without an instant, the one from the last turn or flush stands.
  if (now) now_ = *now;
  ++flushes_;
  Result<void> failed;
  // Keeps the first error but lets every later step run, so one failing file does not stop the
  // others from being flushed.
  auto first = [&](Result<void> r) {
    if (!r && failed) failed = std::move(r);
  };
  first(log_.flush());
  first(audio_.flush());
  for (OpenTrack& t : tracks_) first(t.writer.flush());
  meta_.duration_us = std::max(log_.latest_us(), t_us(now_));
  // What audio.wav holds, also when a failed write left the last block short.
  meta_.frames = audio_.stored_bytes() / (2 * std::max<std::uint64_t>(meta_.channels, 1));
  {
    // Other threads add to these lists. They are copied under the lock, and take.toml is written
    // after it is released, so callers do not wait for the disk.
    std::lock_guard lock(shared_->lists);
    meta_.video = shared_->videos;
    meta_.switches = shared_->switches;
  }
  (void)write_meta(folder_, meta_text(meta_));  // tried again at the next flush
  // Comes after the flushes above, since a sync can only cover what has left the buffers.
  if (sync) {
    ++syncs_;
    first(log_.sync());
    first(audio_.sync());
    for (OpenTrack& t : tracks_) first(t.writer.sync());
  }
  return failed;
}

}  // namespace zelmor::takes
