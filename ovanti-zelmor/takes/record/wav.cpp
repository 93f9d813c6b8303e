/*
 * Turns float samples into 16-bit WAV files and reads such files back. Bext packs and unpacks the
 * broadcast chunk, and header lays out every chunk ahead of the samples. Writer puts that header
 * down first, appends samples behind it and rewrites it in place on flush. Track walks the chunks
 * up to `data`, then serves frames or raw bytes clamped to the whole frames the file holds.
 * Integers are stored low byte first through the put and get helpers.
 */
#include "ovanti-zelmor/takes/record/wav.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>

#include <fmt/format.h>

#include "ovanti-base/utc.hpp"
#include "ovanti-base/utf8.hpp"

namespace zelmor::takes::wav {
namespace {

// The fixed part of the chunk body: 256 + 32 + 32 + 10 + 8 bytes of text, 8 of time reference, 2
// of version and 254 zeros. The coding history follows it.
constexpr std::size_t kBextFixed = 602;
// 1 MiB, the largest chunk Track::open loads into memory on its way to the data.
constexpr std::uint64_t kOversized = 1u << 20;

void put16(Bytes& b, std::uint16_t v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put32(Bytes& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void put64(Bytes& b, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void put_id(Bytes& b, const char* id) {
  b.insert(b.end(), id, id + 4);
}

std::uint16_t get16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
std::uint32_t get32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint64_t get64(const std::uint8_t* p) {
  return static_cast<std::uint64_t>(get32(p)) | (static_cast<std::uint64_t>(get32(p + 4)) << 32);
}

// A text in a fixed field: cut to the width on a character boundary,
// NUL-padded (no NUL when it fills the field).
void put_text(Bytes& b, std::string_view text, std::size_t width) {
  // The cut is at most `width` bytes long, so the padding count below cannot wrap.
  const std::size_t n = ovanti_base::utf8::cut(text, width).size();
  b.insert(b.end(), text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n));
  b.insert(b.end(), width - n, 0);
}

// Stops at the first NUL or at the field's end, since a text that fills its field has no NUL.
std::string get_text(std::span<const std::uint8_t> field) {
  const auto* p = reinterpret_cast<const char*>(field.data());
  std::size_t n = 0;
  while (n < field.size() && p[n] != '\0') ++n;
  return ovanti_base::utf8::lossy({p, n});
}

std::string channels_word(std::uint16_t channels) {
  if (channels == 1) return "mono";
  if (channels == 2) return "stereo";
  return fmt::format("{}ch", channels);
}

ovanti_base::Error not_a_take_wav(std::string_view why) {
  return ovanti_base::Error(fmt::format("not a take's WAV: {}", why));
}

}  // namespace

Bext Bext::make(std::uint32_t rate, std::uint16_t channels, std::string description, std::string reference,
                std::int64_t start_us, std::int64_t utc_offset_s) {
  Bext b;
  b.description = std::move(description);
  b.originator = "Ovanti Zelmor";
  // The originator is set before the coding history because the history's T= part quotes it.
  b.originator_reference = std::move(reference);
  b.coding_history =
      fmt::format("A=PCM,F={},W=16,M={},T={} 1.2.2\r\n", rate, channels_word(channels), b.originator);
  b.set_start(rate, start_us, utc_offset_s);
  return b;
}

void Bext::set_start(std::uint32_t rate, std::int64_t start_us, std::int64_t utc_offset_s) {
  constexpr __int128 kDayUs = 86'400'000'000;
  const __int128 local = static_cast<__int128>(start_us) + static_cast<__int128>(utc_offset_s) * 1'000'000;
  __int128 of_day = local % kDayUs;
  // The remainder takes the sign of `local`: −1 µs becomes 86,399,999,999, which lies inside the
  // day again.
  if (of_day < 0) of_day += kDayUs;
  time_reference = static_cast<std::uint64_t>(static_cast<__int128>(rate) * of_day / 1'000'000);
  __int128 secs = local >= 0 ? local / 1'000'000 : 0;
  const std::string stamp = ovanti_base::utc::civil(static_cast<std::uint64_t>(secs), ' ', ':');
  const std::size_t blank = stamp.find(' ');
  origination_date = stamp.substr(0, blank);
  origination_time = stamp.substr(blank + 1);
}

std::optional<Bext> Bext::parse(std::span<const std::uint8_t> body, std::uint64_t declared) {
  // Both the claimed size and the bytes really read must cover the fixed part, or the subspans
  // below would leave the body.
  if (declared < kBextFixed || body.size() < kBextFixed) return std::nullopt;
  Bext b;
  b.description = get_text(body.subspan(0, 256));
  b.originator = get_text(body.subspan(256, 32));
  b.originator_reference = get_text(body.subspan(288, 32));
  b.origination_date = get_text(body.subspan(320, 10));
  b.origination_time = get_text(body.subspan(330, 8));
  b.time_reference = get64(body.data() + 338);
  // The smaller size ends the history: it leaves out the pad byte of an odd chunk and stays inside
  // a body that the file cut short.
  const std::size_t end = static_cast<std::size_t>(std::min<std::uint64_t>(declared, body.size()));
  b.coding_history = get_text(body.subspan(kBextFixed, end - kBextFixed));
  return b;
}

// Field order and widths mirror the offsets in parse: the texts end at 338, the time reference at
// 346 and the zeros at 602.
Bytes Bext::body() const {
  Bytes b;
  b.reserve(kBextFixed + coding_history.size() + 1);
  put_text(b, description, 256);
  put_text(b, originator, 32);
  put_text(b, originator_reference, 32);
  put_text(b, origination_date, 10);
  put_text(b, origination_time, 8);
  put64(b, time_reference);
  put16(b, 1);
  b.insert(b.end(), 254, 0);
  b.insert(b.end(), coding_history.begin(), coding_history.end());
  if (b.size() % 2 != 0) b.push_back(0);
  return b;
}

Bytes header(std::uint32_t rate, std::uint16_t channels, const Bext& bext, std::uint64_t data_bytes) {
  const Bytes body = bext.body();
  // The RIFF size leaves out its own first 8 bytes. The header is 88 bytes plus the body, hence
  // 80: a 700-byte body and 1,000 data bytes give 1,780.
  const std::uint64_t riff = 80 + body.size() + data_bytes;
  const bool rf64 = riff > 0xFFFFFFFFull;
  // Bytes per frame; zero channels count as one so that the division below has a divisor.
  const std::uint16_t align = channels == 0 ? 2 : static_cast<std::uint16_t>(2 * channels);
  Bytes h;
  h.reserve(88 + body.size());
  put_id(h, rf64 ? "RF64" : "RIFF");
  put32(h, rf64 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(riff));
  put_id(h, "WAVE");
  // Both variants hold 28 bytes, in ds64 three 64-bit counts and a 32-bit zero, so the switch
  // shifts nothing behind them.
  put_id(h, rf64 ? "ds64" : "JUNK");
  put32(h, 28);
  if (rf64) {
    put64(h, riff);
    put64(h, data_bytes);
    put64(h, data_bytes / align);
    put32(h, 0);
  } else {
    h.insert(h.end(), 28, 0);
  }
  put_id(h, "fmt ");
  put32(h, 16);
  put16(h, 1);
  put16(h, channels);
  put32(h, rate);
  put32(h, static_cast<std::uint32_t>(align) * rate);
  put16(h, align);
  put16(h, 16);
  put_id(h, "bext");
  put32(h, static_cast<std::uint32_t>(body.size()));
  h.insert(h.end(), body.begin(), body.end());
  put_id(h, "data");
  put32(h, rf64 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(data_bytes));
  return h;
}

std::int16_t sample16(float sample) {
  // NaN must go first: clamp would pass it on to lround, whose result for it is unspecified.
  if (std::isnan(sample)) return 0;
  const double clamped = std::clamp(static_cast<double>(sample), -1.0, 1.0);
  // 1.0 gives 32,767, −1.0 gives −32,767 and 0.5 gives 16,384; −32,768 never occurs.
  return static_cast<std::int16_t>(std::lround(clamped * 32767.0));
}

Result<Writer> Writer::create(const std::filesystem::path& path, std::uint32_t rate, std::uint16_t channels,
                              Bext bext) {
  auto file = BufferedFile::create(path);
  if (!file) return std::unexpected(file.error());
  const Bytes h = header(rate, channels, bext, 0);
  if (auto w = file->write(h); !w) return std::unexpected(w.error());
  return Writer(std::move(*file), rate, channels, std::move(bext), h.size());
}

// Converts the block in scratch_, which is reused between calls, and hands it over in one write.
// data_ grows even when that write fails; stored_bytes takes the loss off again.
Result<void> Writer::append(std::span<const float> samples) {
  scratch_.resize(samples.size() * 2);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const auto v = static_cast<std::uint16_t>(sample16(samples[i]));
    scratch_[2 * i] = static_cast<std::uint8_t>(v);
    scratch_[2 * i + 1] = static_cast<std::uint8_t>(v >> 8);
  }
  data_ += scratch_.size();
  return file_.write(scratch_);
}

Result<void> Writer::append_silence(std::size_t samples) {
  scratch_.assign(samples * 2, 0);
  data_ += scratch_.size();
  return file_.write(scratch_);
}

// With 1,000 bytes appended in stereo and 10 of them lost, 990 remain, and cutting to whole 4-byte
// frames gives 988.
std::uint64_t Writer::stored_bytes() const {
  const std::uint64_t lost = file_.written() - file_.landed();
  if (lost == 0) return data_;
  const std::uint64_t align = 2 * std::max<std::uint64_t>(channels_, 1);
  const std::uint64_t kept = data_ > lost ? data_ - lost : 0;
  return kept - kept % align;
}

Result<void> Writer::flush() {
  // The buffer goes out first so that stored_bytes sees what landed. The header follows even after
  // a failure, and the first error is the one returned. Its length varies only with
  // coding_history, which therefore has to keep its length from create on.
  Result<void> out = file_.flush();
  if (auto h = file_.write_at(0, header(rate_, channels_, bext_, stored_bytes())); !h && out)
    out = std::move(h);
  return out;
}

Result<void> Writer::sync() {
  return file_.sync();
}

Result<Track> Track::open(const std::filesystem::path& path) {
  auto file = ReadFile::open(path);
  if (!file) return std::unexpected(file.error());
  std::uint8_t head[12];
  auto got = file->read_at(0, head);
  if (!got) return std::unexpected(got.error());
  Layout layout;
  if (*got < 4 || (std::memcmp(head, "RIFF", 4) != 0 && std::memcmp(head, "RF64", 4) != 0))
    return std::unexpected(not_a_take_wav("no RIFF"));
  layout.rf64 = std::memcmp(head, "RF64", 4) == 0;
  if (*got < 12 || std::memcmp(head + 8, "WAVE", 4) != 0) return std::unexpected(not_a_take_wav("no WAVE"));
  std::uint64_t pos = 12;
  bool have_fmt = false;
  std::optional<std::uint64_t> ds64_data;
  Bytes body;
  for (;;) {
    std::uint8_t chunk[8];
    auto n = file->read_at(pos, chunk);
    if (!n) return std::unexpected(n.error());
    if (*n < 8) return std::unexpected(not_a_take_wav("no data chunk"));
    const std::uint32_t size = get32(chunk + 4);
    if (std::memcmp(chunk, "data", 4) == 0) {
      if (!have_fmt) return std::unexpected(not_a_take_wav("no fmt chunk"));
      layout.data_offset = pos + 8;
      // All ones in an RF64 file mean that the size is in ds64; without a ds64 chunk the 32-bit
      // value stands.
      layout.data_size = layout.rf64 && size == 0xFFFFFFFFu && ds64_data ? *ds64_data : size;
      break;
    }
    if (size > kOversized) return std::unexpected(not_a_take_wav("an oversized chunk before the data"));
    // Chunks start at even offsets, so a 7-byte chunk takes 8.
    const std::uint64_t padded = size + (size % 2);
    body.assign(padded, 0);
    auto read = file->read_at(pos + 8, body);
    if (!read) return std::unexpected(read.error());
    // A short read leaves a shorter body, which is why the branches below test both sizes.
    body.resize(*read);
    if (std::memcmp(chunk, "fmt ", 4) == 0 && size >= 16 && body.size() >= 16) {
      if (get16(body.data() + 14) != 16) return std::unexpected(not_a_take_wav("not 16-bit"));
      layout.channels = get16(body.data() + 2);
      layout.sample_rate = get32(body.data() + 4);
      have_fmt = true;
    } else if (std::memcmp(chunk, "ds64", 4) == 0 && size >= 24 && body.size() >= 24) {
      ds64_data = get64(body.data() + 8);
    } else if (std::memcmp(chunk, "bext", 4) == 0) {
      layout.bext = Bext::parse(body, size);
    }
    pos += 8 + padded;
  }
  auto length = file->size();
  if (!length) return std::unexpected(length.error());
  // Frames come from the file's length, not data_size: 1,003 bytes behind the header in stereo
  // make 250 frames, and the last 3 bytes are ignored.
  const std::uint64_t frame_bytes = 2 * std::max<std::uint64_t>(layout.channels, 1);
  const std::uint64_t frames =
      *length > layout.data_offset ? (*length - layout.data_offset) / frame_bytes : 0;
  return Track(std::move(*file), std::move(layout), frames);
}

Result<std::vector<std::int16_t>> Track::read(std::uint64_t first_frame, std::uint64_t count) const {
  const std::uint64_t channels = std::max<std::uint64_t>(layout_.channels, 1);
  if (first_frame >= frames_) return std::vector<std::int16_t>{};
  // Comparing with the frames left, not adding to first_frame, keeps a huge `count` from
  // overflowing.
  count = std::min(count, frames_ - first_frame);
  Bytes bytes(count * channels * 2);
  auto got = file_.read_at(layout_.data_offset + first_frame * channels * 2, bytes);
  if (!got) return std::unexpected(got.error());
  std::vector<std::int16_t> out(*got / 2);
  for (std::size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<std::int16_t>(get16(bytes.data() + 2 * i));
  return out;
}

std::uint64_t Track::pcm_bytes() const {
  return frames_ * std::max<std::uint64_t>(layout_.channels, 1) * 2;
}

// Returns 0 at or past the end, and never reaches into the partial frame or foreign bytes behind
// the whole frames.
Result<std::size_t> Track::read_pcm(std::uint64_t offset, std::span<std::uint8_t> out) const {
  const std::uint64_t total = pcm_bytes();
  if (offset >= total) return 0;
  const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), total - offset));
  return file_.read_at(layout_.data_offset + offset, out.first(n));
}

}  // namespace zelmor::takes::wav

namespace zelmor::takes {

std::int64_t utc_offset_at(std::int64_t unix_seconds) {
  const std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm local{};
  if (localtime_r(&t, &local) == nullptr) return 0;
  return local.tm_gmtoff;
}

wav::Bext take_bext(const Path& folder, const Meta& meta, std::int64_t start_us) {
  const std::string folder_name = ovanti_base::utf8::lossy(folder.filename().string());
  const std::string label = meta.custom_name && !meta.custom_name->empty() ? *meta.custom_name : folder_name;
  std::string description = meta.vibe.empty() ? label : fmt::format("{} (vibe {})", label, meta.vibe);
  // Rounds down on both sides of the epoch: −1 µs gives −1 s and −1,500,000 µs gives −2 s, where
  // plain division would give 0 and −1.
  const std::int64_t secs = start_us >= 0 ? start_us / 1'000'000 : -((-start_us + 999'999) / 1'000'000);
  return wav::Bext::make(meta.sample_rate, meta.channels, std::move(description), folder_name, start_us,
                         utc_offset_at(secs));
}

}  // namespace zelmor::takes
