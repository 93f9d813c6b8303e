/*
 * Turns the words of a command line into a typed Command, or into an Exit holding a code and the
 * text to print. The command tree is data, built once by grammar(), and the matcher, help text and
 * usage lines all read that one tree. parse() calls match(), which walks down to a subcommand,
 * checks each typed value and fills in defaults, and then command_of(), which turns the stored
 * strings into the structs. That second step dereferences parse results without testing them, so
 * it relies on match() having succeeded first and on the checks in the grammar agreeing with the
 * types it reads.
 */
#include "ovanti-zelmor/cmd/cli.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>
#include <functional>
#include <limits>
#include <map>

#include <fmt/format.h>

#include "ovanti-base/text.hpp"
#include "ovanti-base/utf8.hpp"

namespace zelmor::cmd {

namespace {

constexpr std::string_view program = "ovanti-zelmor";

// ---------------------------------------------------------------------------
// The grammar, as data.

enum class Kind { Flag, Value, OptionalValue, Repeated, Positional, OptionalPositional };

using Check = std::function<std::optional<std::string>(std::string_view)>;

// One argument of a subcommand. The helpers below fill it by position, so the order of the fields
// matters: a new field belongs at the end with an initializer, as `hidden` has, or those braces
// have to change with it.
struct Arg {
  std::string long_name;  // without dashes; empty for positionals
  char short_name = 0;
  std::string value_name;
  Kind kind = Kind::Flag;
  std::string help;
  // Written into the matches as a string after parsing and shown in the help as "[default: ...]".
  // It does not pass through `check`.
  std::optional<std::string> default_value;
  // When not empty, a value must equal one of these words exactly. The help lists them under the
  // option.
  std::vector<std::pair<std::string, std::string>> choices;  // word, help
  // Returns the reason for refusing a value, or nullopt to accept it. An empty function accepts
  // any text.
  Check check;
  // Taken, but not offered in the help: what this build does not carry out yet.
  bool hidden = false;

  bool positional() const { return kind == Kind::Positional || kind == Kind::OptionalPositional; }
  bool takes_value() const { return kind == Kind::Value || kind == Kind::Repeated || kind == Kind::OptionalValue; }
  // The key of its values in the matches.
  std::string key() const { return positional() ? value_name : long_name; }
  // "--port <PORT>", "--record [<NAME>]", "--stats", "<TAKE>", "[PARAMS]".
  std::string shown() const {
    // There is no default case, so a compiler that warns about unhandled enum values can point
    // here when a Kind is added. The return after the switch covers a value outside the enum.
    switch (kind) {
      case Kind::Flag: return "--" + long_name;
      case Kind::Value:
      case Kind::Repeated: return "--" + long_name + " <" + value_name + ">";
      case Kind::OptionalValue: return "--" + long_name + " [<" + value_name + ">]";
      case Kind::Positional: return "<" + value_name + ">";
      case Kind::OptionalPositional: return "[" + value_name + "]";
    }
    return {};
  }
};

// A node of the command tree. A node with `subs` only leads to the next word; match() reads `args`
// on the node where the walk ends, the one without subs.
struct Cmd {
  std::string name;
  std::string about;
  // Left empty, -h and --help print the same text from `about`. Only sdp sets it.
  std::string long_about;  // shown by --help when set
  std::vector<Arg> args;
  std::vector<Cmd> subs;
  // Taken, but not offered in the help: what this build does not carry out yet.
  bool hidden = false;
};

template <typename T>
Check number_check() {
  // The parsed number is dropped here, because a Check only reports a reason. number_of() parses
  // the same text again later, so T here has to be the type that command_of() reads.
  return [](std::string_view text) -> std::optional<std::string> {
    if (auto parsed = parse_number<T>(text); !parsed) return parsed.error();
    return std::nullopt;
  };
}

// A count or rate of 0 would make a description no receiver can play.
template <typename T>
Check positive_check() {
  return [](std::string_view text) -> std::optional<std::string> {
    auto parsed = parse_number<T>(text);
    if (!parsed) return parsed.error();
    // Zero is a valid number for parse_number, so it needs its own test, made after the error
    // return because *parsed exists only on success.
    if (*parsed == 0) return "must be at least 1";
    return std::nullopt;
  };
}

// "<host>[:<port>]", the host a name or address for the resolver; the port
// is checked here, since the resolver would take 99999 modulo 65536.
std::optional<std::string> check_host_port(std::string_view text) {
  const std::size_t colon = text.rfind(':');
  // A bare host such as "localhost" passes, since the port is optional. The host itself is not
  // examined here, with or without a port.
  if (colon == std::string_view::npos) return std::nullopt;
  auto port = parse_number<std::uint16_t>(text.substr(colon + 1));
  if (!port || *port == 0) return "the port must be a number from 1 to 65535";
  return std::nullopt;
}

// Signed counterpart of parse_number, which takes no minus sign. It strips the sign, reads the
// digits into 64 bits and compares the size with the 32-bit limits, so that each kind of refusal
// gets its own wording.
std::optional<std::string> check_i32(std::string_view text) {
  std::string_view digits = text;
  if (digits.starts_with('-') || digits.starts_with('+')) digits.remove_prefix(1);
  // A lone "-" or "+" leaves no digits but is not empty text, so it gets the invalid digit message
  // instead.
  if (digits.empty()) return text.empty() ? "cannot parse integer from empty string" : "invalid digit found in string";
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // from_chars stops at the first character it can't use, so an end short of the text means
  // trailing junk, as in "45ms". On overflow it still moves past all the digits, so a very long
  // number falls through to the range test below.
  if (end != digits.data() + digits.size() || error == std::errc::invalid_argument) return "invalid digit found in string";
  // The negative side reaches one further than the positive. "-2147483648" has the digits
  // 2147483648, which equal max + 1 and pass because of the minus sign; the same digits without it
  // are too large, and "-2147483649" is too small.
  if (error == std::errc::result_out_of_range || value > std::int64_t(std::numeric_limits<std::int32_t>::max()) + 1 ||
      (value > std::numeric_limits<std::int32_t>::max() && !text.starts_with('-'))) {
    return text.starts_with('-') ? "number too small to fit in target type" : "number too large to fit in target type";
  }
  return std::nullopt;
}

std::optional<std::string> check_socket_address(std::string_view text) {
  std::string host;
  std::string_view port;
  if (text.starts_with('[')) {
    // IPv6 needs the brackets, since its own colons would hide where the port starts. In
    // "[::1]:9098" the "]:" is found at 4, so the host is the 3 characters from 1, "::1", and the
    // port starts at 6.
    std::size_t close = text.find("]:");
    if (close == std::string_view::npos) return "invalid socket address syntax";
    host = std::string(text.substr(1, close - 1));
    port = text.substr(close + 2);
    in6_addr v6{};
    if (inet_pton(AF_INET6, host.c_str(), &v6) != 1) return "invalid socket address syntax";
  } else {
    std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) return "invalid socket address syntax";
    host = std::string(text.substr(0, colon));
    port = text.substr(colon + 1);
    // The parsed address is thrown away; only the return value of inet_pton counts. It wants a
    // null-terminated string, which is why the host was copied out of the view.
    in_addr v4{};
    if (inet_pton(AF_INET, host.c_str(), &v4) != 1) return "invalid socket address syntax";
  }
  // parse_number accepts a leading plus, which does not belong in an address, so it is ruled out
  // first. Port 0 passes here, unlike in check_host_port.
  if (port.empty() || port.starts_with('+') || !parse_number<std::uint16_t>(port)) return "invalid socket address syntax";
  return std::nullopt;
}

Arg flag(std::string name, std::string help) { return Arg{std::move(name), 0, "", Kind::Flag, std::move(help), {}, {}, {}}; }
// Makes a plain option that takes one value. The helper has no parameter for choices, a short name
// or another kind, so arguments that need those are built as locals in grammar() and changed
// before use.
Arg value(std::string name, std::string value_name, std::string help, Check check = {},
          std::optional<std::string> default_value = {}) {
  return Arg{std::move(name), 0, std::move(value_name), Kind::Value, std::move(help), std::move(default_value), {},
             std::move(check)};
}
// Leaves long_name empty, so key() files the value under value_name: command_of() asks for "TAKE"
// or "LINK", in capitals, while options go by their lower-case long names.
Arg positional(std::string value_name, std::string help, bool required = true) {
  return Arg{"", 0, std::move(value_name), required ? Kind::Positional : Kind::OptionalPositional, std::move(help),
             {}, {}, {}};
}

// Shared by `run` and `app`, and read back by hub_of(). An option added here appears in both
// commands, but has no effect until hub_of() copies it.
std::vector<Arg> hub_args() {
  return {
      value("config", "CONFIG",
            "The hub config. Default: the user config ($XDG_CONFIG_HOME/zelmor/zelmor.toml, else "
            "~/.config/zelmor/zelmor.toml), else the nearest `zelmor.toml` in the current directory or a parent (the "
            "repo's shipped example), else that example built in. From either example, console Save writes the user "
            "config"),
      flag("stats",
           "Print a stats line every second (devices, msgs in/out, audio, drops). Off by default: problems are warned "
           "about on their own"),
      flag("fake-midi",
           "Publish deterministic random CCs and notes instead of opening MIDI ports — testing without hardware"),
      flag("fake-pad",
           "Publish a deterministic fake gamepad instead of reading controllers — testing /zelmor/pad/… without "
           "hardware"),
      Arg{"record", 0, "NAME", Kind::OptionalValue,
          "Start recording a take (optionally named) at launch. The console's Record button starts and stops takes "
          "at any time",
          {}, {}, {}},
      value("takes-dir", "TAKES_DIR",
            "Where takes live. Default: ~/Music/ovanti.audio/zelmor/takes ($XDG_MUSIC_DIR/ovanti.audio/zelmor/takes "
            "when set)"),
  };
}

// Returns the root of the tree, built on the first call and constant from then on. match() keeps
// pointers to its nodes and arguments, which stay valid because the static object is never changed
// or moved.
const Cmd& grammar() {
  static const Cmd root = [] {
    Cmd run{"run", "Run the router: OSC in on :9000, delivery by subscription", "", hub_args(), {}};
    run.args.push_back(flag("headless", "No window and no status item: the hub alone, as `run` has always been (and stays, until "
                                       "the app is the default, M11)"));
    Cmd app{"app",
            "zelmor on the desktop: the hub `run` starts, with its icon in the tray (a StatusNotifierItem) and "
            "the main window, in one process. Closing the window keeps routing; Quit (in the icon's menu) stops "
            "it; without a tray, closing the window quits. A second `app` shows the first one's window and "
            "exits.",
            "", hub_args(), {}};
    // The desktop hands a zelmor:// link to the app as its argument.
    app.args.push_back(positional("LINK", "A zelmor:// link to open in the window", false));
    Arg replay_link = value("replay-link", "REPLAY_LINK",
                            "Lead the Link session with the take's timeline (found one if none), or leave Link alone",
                            {}, "lead");
    // command_of() compares the value with "off" and treats anything else as lead, so a third word
    // here needs a branch there as well.
    replay_link.choices = {{"lead", "Lead the local session with the take's timeline (found one if none)"},
                           {"off", "Leave Link alone: the hub is no Link peer while replaying"}};
    Cmd replay{"replay",
               "Replay a take as if live: the same hub as `run` (router, destinations, devices, RTP, console), fed "
               "from the take instead of this machine's MIDI, pad, audio and Link. Loops until stopped",
               "",
               {
                   positional("TAKE",
                              "`latest`, a take's name (or the end of it) in the takes directory, a path, or a take "
                              "zip from `export` (imported first)"),
                   value("loop", "A..B",
                         "Loop bars A..B of the recorded timeline (from bar A's first beat to bar B's)",
                         [](std::string_view text) -> std::optional<std::string> {
                           if (auto bars = parse_bars(text); !bars) return bars.error();
                           return std::nullopt;
                         }),
                   value("from", "BAR", "Start at this bar", number_check<std::uint32_t>()),
                   value("offset-ms", "OFFSET_MS",
                         "A manual nudge: play the audio this many ms ahead of the signals (negative: behind). "
                         "Default 0: audio and signals exactly as they entered the hub, the sync points then align "
                         "them as live",
                         &check_i32),
                   replay_link,
                   value("config", "CONFIG", "The hub config, as for `run`"),
                   value("takes-dir", "TAKES_DIR", "Where takes live, as for `run`"),
                   flag("stats", "Print a stats line every second"),
               },
               {}};
    Cmd takes{"takes",
              "The recorded takes: name, date, length, size",
              "",
              {value("takes-dir", "TAKES_DIR", ""),
               flag("json", "Print the list as JSON: what the running hub's `list_takes` answers")},
              {}};
    Arg output = value("output", "OUTPUT", "The zip to write. Default: ./<take>.zip");
    // The only short name in the grammar besides the built-in -h and -V, which match() handles
    // itself.
    output.short_name = 'o';
    Cmd export_cmd{"export",
                   "Write a take to one .zip to share: every file of the take, as is",
                   "",
                   {positional("TAKE", "`latest`, a take's name (or the end of it) in the takes directory, or a path"),
                    output,
                    flag("no-audio",
                         "Leave the audio out: the signals alone, a fraction of the size (the take replays in silence)"),
                    value("takes-dir", "TAKES_DIR", "Where takes live, as for `run`")},
                   {}};
    Cmd import_cmd{"import",
                   "Unpack a take zip (from `export`) into the takes directory and print its name. Never overwrites; a "
                   "take already there is reused. `replay <file.zip>` does this itself",
                   "",
                   {positional("ZIP", ""), value("takes-dir", "TAKES_DIR", "Where takes live, as for `run`")},
                   {}};
    Cmd config{"config",
               "Where the hub config lives: `config path` prints the one `run` would use, `config init` copies the "
               "repo's zelmor.toml to the user config",
               "",
               {},
               {
                   Cmd{"path",
                       "Print the config `run` would use and where it came from (--config, user, repo, or the "
                       "built-in example)",
                       "",
                       {value("config", "CONFIG", "")},
                       {}},
                   Cmd{"init",
                       "Copy the repo's zelmor.toml (the shipped example outside a checkout) to the user config. Never "
                       "overwrites",
                       "",
                       {},
                       {}},
               }};
    Cmd ctl{"ctl",
            "Call the running hub's control plane: `ctl get_state`, `ctl set_input_offset "
            "'{\"input\":\"audio\",\"ms\":45}'`. Prints the answer as JSON. The same methods an agent has over MCP; "
            "`ctl methods` lists them",
            "",
            {positional("METHOD", "A method name (`methods`: list them)"),
             positional("PARAMS", "Its parameters, a JSON object", false),
             value("config", "CONFIG", "The hub config, as for `run`: where the console listens"),
             value("console", "CONSOLE", "The console's address instead (`127.0.0.1:9098`)", &check_socket_address)},
            {}};
    Cmd list{"list",
             "What this machine offers the generators: the audio devices (inputs and outputs), the MIDI input ports, "
             "and the video sources",
             "",
             {},
             {}};
    Cmd monitor{"monitor",
                "Live table of everything the hub routes here: address, value, msgs/s, source (point a `monitor` "
                "destination at this port)",
                "",
                {value("port", "PORT", "", number_check<std::uint16_t>(), "9099"),
                 value("filter", "FILTER", "Only show addresses starting with this prefix")},
                {}};
    Arg pattern = value("pattern", "PATTERN",
                        "sweep (one signal at a time 0→1→0 over 2 s — what OSC learn needs), circle (everything "
                        "moves), or still",
                        [](std::string_view text) -> std::optional<std::string> {
                          if (auto p = fake::parse_pattern(text); !p) return p.error();
                          return std::nullopt;
                        },
                        "sweep");
    Cmd fake_device{"fake-device",
                    "Publish the device-schema signals at 60 Hz plus a button press every 2 s. Does not register, so "
                    "it never receives anything",
                    "",
                    {value("name", "NAME", "", {}, "quest"), pattern,
                     value("hub", "HUB", "Where the hub listens", check_host_port, "127.0.0.1:9000")},
                    {}};
    Arg subscribe = value("subscribe", "SUBSCRIBE",
                          "Prefixes to subscribe to (repeatable). Default: /zelmor/ /ext/ /djay/");
    // Repeated lets each --subscribe add to the list, where a Value option would refuse the second
    // one.
    subscribe.kind = Kind::Repeated;
    Cmd listen{"listen",
               "Register like a device and print what arrives, with rates",
               "",
               {value("name", "NAME", "", {}, "test"), subscribe,
                value("hub", "HUB", "Where the hub listens", check_host_port, "127.0.0.1:9000"),
                value("port", "PORT", "Local port to receive on; 0 = ephemeral", number_check<std::uint16_t>(), "0"),
                flag("audio",
                     "Also request the RTP audio stream and print packet rate, peak level, loss (sequence gaps) and "
                     "arrival jitter"),
                value("rtp-port", "RTP_PORT", "Local RTP port with --audio; 0 = ephemeral",
                      number_check<std::uint16_t>(), "0")},
               {}};
    // Used both as the summary and as the first paragraph of the long help, so that the two can't
    // drift apart.
    const std::string sdp_about =
        "Print an SDP for the RTP audio stream, so ffplay or VLC can play it: `ovanti-zelmor sdp > stream.sdp && "
        "ffplay -protocol_whitelist file,rtp,udp stream.sdp` (the receiver must listen on that port — `listen --audio "
        "--rtp-port 5004` does)";
    Cmd sdp{"sdp",
            sdp_about,
            sdp_about +
                ".\n\nWith `--in [<host>:]<port>`, the SDP of what an RTP input (`source = \"rtp:<port>\"`) takes "
                "instead, for a sender (GStreamer, ffmpeg, TouchDesigner) to send to; the host defaults to this "
                "machine's address.",
            {value("to", "TO", "Where the stream is received (the device's RTP address)", check_host_port,
                   "127.0.0.1:5004"),
             value("in", "[HOST:]PORT", "Describe an RTP input on this port (`[<host>:]<port>`) instead"),
             value("sample-rate", "SAMPLE_RATE", "", positive_check<std::uint32_t>(), "48000"),
             value("channels", "CHANNELS", "", positive_check<std::uint16_t>(), "2")},
            {}};
    Cmd ndi{"ndi",
            "List the NDI sources visible from this machine (TD's NDI Out TOP), using the config's [ndi] "
            "extra_ips. "
            "Put one in [ndi] source",
            "",
            {value("config", "CONFIG", ""),
             value("wait", "WAIT", "How long to look, in seconds", number_check<std::uint64_t>(), "3")},
            {}};
    // The braces copy the locals into the tree, so any change to `run`, `app` or the others has to
    // come before this point. The order here is the order in the help.
    return Cmd{std::string(program),
               "The zelmor OSC router",
               "",
               {},
               {run, app, replay, takes, export_cmd, import_cmd, config, ctl, list, monitor, fake_device, listen, sdp,
                ndi}};
  }();
  return root;
}

// ---------------------------------------------------------------------------
// Help and usage.

std::string path_text(const std::vector<const Cmd*>& path) {
  // Joins the names from the root down, as in "ovanti-zelmor config path".
  std::string text;
  for (const Cmd* c : path) {
    if (!text.empty()) text += ' ';
    text += c->name;
  }
  return text;
}

std::string usage(const std::vector<const Cmd*>& path) {
  // The path must hold at least the root, since back() is undefined on an empty vector. The same
  // goes for help().
  const Cmd& cmd = *path.back();
  std::string line = "Usage: " + path_text(path);
  // A command with subcommands takes no options of its own beyond help and version, so its line
  // ends here: "Usage: ovanti-zelmor config <COMMAND>". A leaf gives "Usage: ovanti-zelmor ctl
  // [OPTIONS] <METHOD> [PARAMS]".
  if (!cmd.subs.empty()) return line + " <COMMAND>";
  line += " [OPTIONS]";  // every command has at least -h
  for (const Arg& a : cmd.args) {
    if (a.positional()) line += " " + a.shown();
  }
  return line;
}

std::string option_column(const Arg& a) {
  if (a.positional()) return "  " + a.shown();
  // Both forms fill six characters, "  -o, " or six spaces, so the long names line up whether or
  // not there is a short one.
  return std::string(a.short_name ? fmt::format("  -{}, ", a.short_name) : "      ") + a.shown();
}

std::string help(const std::vector<const Cmd*>& path, bool long_help) {
  const Cmd& cmd = *path.back();
  std::string out = (long_help && !cmd.long_about.empty() ? cmd.long_about : cmd.about) + "\n\n" + usage(path) + "\n";
  if (!cmd.subs.empty()) {
    // "help" is not a node of the tree; match() handles the word itself. The column therefore
    // starts at its 4 letters and its row is added by hand below the others.
    std::size_t width = 4;  // "help"
    for (const Cmd& s : cmd.subs)
      if (!s.hidden) width = std::max(width, s.name.size());
    out += "\nCommands:\n";
    for (const Cmd& s : cmd.subs)
      if (!s.hidden) out += fmt::format("  {:<{}}  {}\n", s.name, width, s.about);
    out += fmt::format("  {:<{}}  {}\n", "help", width, "Print this message or the help of the given subcommand(s)");
  }
  std::vector<std::pair<std::string, std::string>> arguments, options;
  auto describe = [](const Arg& a) {
    std::string text = a.help;
    if (a.default_value) text += (text.empty() ? "" : " ") + fmt::format("[default: {}]", *a.default_value);
    return text;
  };
  for (const Arg& a : cmd.args)
    if (!a.hidden) (a.positional() ? arguments : options).emplace_back(option_column(a), describe(a));
  // Three wordings: a command with a long text points from --help to -h and from -h to --help, and
  // one without it just says "Print help", as both would show the same.
  options.emplace_back("  -h, --help", long_help && !cmd.long_about.empty()
                                           ? "Print help (see a summary with '-h')"
                                           : (cmd.long_about.empty() ? "Print help" : "Print help (see more with '--help')"));
  if (path.size() == 1) options.emplace_back("  -V, --version", "Print version");
  // One width over both tables, so that the help texts of arguments and options start in the same
  // column.
  std::size_t width = 0;
  for (const auto& rows : {arguments, options}) {
    for (const auto& [left, right] : rows) width = std::max(width, left.size());
  }
  auto section = [&](std::string_view title, const std::vector<std::pair<std::string, std::string>>& rows) {
    if (rows.empty()) return;
    out += fmt::format("\n{}:\n", title);
    for (const auto& [left, right] : rows) {
      // A row without help text is printed bare, since padding it would leave trailing spaces.
      std::string line = right.empty() ? left : fmt::format("{:<{}}  {}", left, width, right);
      out += line + "\n";
      for (const Arg& a : cmd.args) {
        // The rows hold only finished strings, so the argument behind a row is found again by
        // rendering its left column and comparing. The built-in -h and -V rows match no argument
        // and get no choices.
        if (option_column(a) != left || a.choices.empty()) continue;
        for (const auto& [word, word_help] : a.choices) {
          out += fmt::format("{:<{}}  - {}: {}\n", "", width, word, word_help);
        }
      }
    }
  };
  section("Arguments", arguments);
  section("Options", options);
  return out;
}

// Code 2 marks every usage error, with the text in the third field. Help and version that were
// asked for carry code 0 and put their text in the second field.
Exit usage_error(const std::vector<const Cmd*>& path, const std::string& message) {
  return Exit{2, "", fmt::format("error: {}\n\n{}\n\nFor more information, try '--help'.\n", message, usage(path))};
}

// ---------------------------------------------------------------------------
// Matching arguments.

struct Matches {
  std::vector<std::string> path;  // subcommand names below the program
  // Presence and value are separate: a flag that was given has a key with an empty list, an option
  // with a value has at least one string, and an argument that was not given has no key.
  std::map<std::string, std::vector<std::string>> values;
  bool has(const std::string& key) const { return values.contains(key); }
  // Gives nullopt for a flag even when it was given, so flags have to be asked with has(). For a
  // repeated option this is just the first value.
  std::optional<std::string> one(const std::string& key) const {
    auto found = values.find(key);
    if (found == values.end() || found->second.empty()) return std::nullopt;
    return found->second.front();
  }
};

// Works in passes: UTF-8 check, walk to the subcommand, options and positionals, required
// arguments, defaults. The first problem ends it with an Exit, and so do help and version requests
// on the way.
std::variant<Matches, Exit> match(std::span<const std::string> args) {
  for (const std::string& arg : args) {
    // All words are checked before the first is used, because later messages quote them back to
    // the user.
    if (!ovanti_base::utf8::valid(arg)) {
      return Exit{2, "", "error: invalid UTF-8 was detected in one or more arguments\n\n" + usage({&grammar()}) +
                             "\n\nFor more information, try '--help'.\n"};
    }
  }
  std::vector<const Cmd*> path{&grammar()};
  Matches matches;
  std::size_t i = 0;
  // Walk down the subcommands.
  while (!path.back()->subs.empty()) {
    const Cmd& cmd = *path.back();
    // Too few words, as in a bare `config`, prints the short help as an error with code 2, where
    // `config -h` gives the same text with code 0.
    if (i >= args.size()) return Exit{2, "", help(path, false)};
    const std::string& word = args[i++];
    if (word == "-h" || word == "--help") return Exit{0, help(path, word == "--help"), ""};
    if (path.size() == 1 && (word == "-V" || word == "--version"))
      return Exit{0, fmt::format("{} {}\n", program, ZELMOR_VERSION), ""};
    if (word == "help") {
      // The words after `help` walk a separate path, so `help config path` shows the nested
      // command. An error still prints the usage of the level where `help` was typed. A word after
      // a leaf finds no subs and is refused.
      std::vector<const Cmd*> target = path;
      for (; i < args.size(); ++i) {
        auto found = std::ranges::find(target.back()->subs, args[i], &Cmd::name);
        if (found == target.back()->subs.end()) {
          return usage_error(path, fmt::format("unrecognized subcommand '{}'", args[i]));
        }
        target.push_back(&*found);
      }
      return Exit{0, help(target, true), ""};
    }
    auto found = std::ranges::find(cmd.subs, word, &Cmd::name);
    if (found == cmd.subs.end()) {
      // Options belong after the subcommand: `--stats run` ends here, while `run --stats` is read
      // by the loop further down.
      if (word.starts_with('-')) return usage_error(path, fmt::format("unexpected argument '{}' found", word));
      return usage_error(path, fmt::format("unrecognized subcommand '{}'", word));
    }
    path.push_back(&*found);
    matches.path.push_back(word);
  }
  const Cmd& cmd = *path.back();
  // The one way a typed value gets into the matches, for long, short and positional arguments
  // alike. It returns nullopt once the value is stored and an Exit when the value is refused.
  auto set_value = [&](const Arg& a, std::string v) -> std::optional<Exit> {
    if (a.check) {
      if (auto refused = a.check(v)) {
        return usage_error(path, fmt::format("invalid value '{}' for '{}': {}", v, a.shown(), *refused));
      }
    }
    if (!a.choices.empty() && std::ranges::find(a.choices, v, &std::pair<std::string, std::string>::first) ==
                                  a.choices.end()) {
      std::string words;
      for (const auto& [word, _] : a.choices) words += (words.empty() ? "" : ", ") + word;
      return usage_error(path, fmt::format("invalid value '{}' for '{}'\n  [possible values: {}]", v, a.shown(), words));
    }
    // The subscript creates an empty slot on first use, so a slot that already holds something
    // means a repeat. An empty string counts as a value too, so `--record --record` is refused.
    auto& slot = matches.values[a.key()];
    if (!slot.empty() && a.kind != Kind::Repeated) {
      return usage_error(path, fmt::format("the argument '{}' cannot be used multiple times", a.shown()));
    }
    slot.push_back(std::move(v));
    return std::nullopt;
  };
  std::vector<const Arg*> positionals;
  for (const Arg& a : cmd.args) {
    if (a.positional()) positionals.push_back(&a);
  }
  std::size_t next_positional = 0;
  // After a bare "--" each word is positional, which is how a take whose name starts with a dash
  // can be given.
  bool options_done = false;
  for (; i < args.size(); ++i) {
    const std::string& word = args[i];
    if (!options_done && word == "--") {
      options_done = true;
      continue;
    }
    if (!options_done && (word == "-h" || word == "--help")) return Exit{0, help(path, word == "--help"), ""};
    if (!options_done && word.starts_with("--")) {
      // A view into the word in `args`, which outlives the loop. Names must match in full;
      // abbreviations are not tried.
      std::string_view body = std::string_view(word).substr(2);
      std::optional<std::string> attached;
      // Splits at the first '=' only, so `--name=a=b` gives "a=b". Here `--name=` supplies an
      // empty value, which is different from none.
      if (std::size_t eq = body.find('='); eq != std::string_view::npos) {
        attached = std::string(body.substr(eq + 1));
        body = body.substr(0, eq);
      }
      auto found = std::ranges::find_if(cmd.args, [&](const Arg& a) { return !a.positional() && a.long_name == body; });
      if (found == cmd.args.end()) {
        return usage_error(path, fmt::format("unexpected argument '--{}' found", body));
      }
      const Arg& a = *found;
      if (a.kind == Kind::Flag) {
        if (attached) {
          return usage_error(path, fmt::format("unexpected value '{}' for '{}' found; no more were expected", *attached,
                                               a.shown()));
        }
        if (matches.has(a.key())) {
          return usage_error(path, fmt::format("the argument '{}' cannot be used multiple times", a.shown()));
        }
        // The empty list records that the flag was given; has() looks only for the key.
        matches.values[a.key()] = {};
        continue;
      }
      std::string v;
      if (attached) {
        v = *attached;
      } else if (a.kind == Kind::OptionalValue) {
        // The next word is taken only if it doesn't start with a dash. In `--record --stats` v
        // stays empty, and it is still stored below, which hub_of() reads as a recording without a
        // name.
        if (i + 1 < args.size() && !args[i + 1].starts_with('-')) v = args[++i];
      } else if (i + 1 < args.size() && (!args[i + 1].starts_with('-') || args[i + 1] == "-" ||
                                         (args[i + 1].size() > 1 && std::isdigit(static_cast<unsigned char>(args[i + 1][1]))))) {
        // A word starting with a dash still counts as a value when it is "-" alone or has a digit
        // after the dash. So `--offset-ms -20` works, while `--config --stats` reports a missing
        // value instead of swallowing the flag.
        v = args[++i];
      } else {
        return usage_error(path, fmt::format("a value is required for '{}' but none was supplied", a.shown()));
      }
      if (auto exit = set_value(a, std::move(v))) return *exit;
      continue;
    }
    // Any short option is read as one that takes a value, which fits 'o', the one letter in the
    // grammar. A lone "-" has size 1 and goes on to the positionals.
    if (!options_done && word.size() > 1 && word.starts_with('-')) {
      char letter = word[1];
      auto found = std::ranges::find_if(cmd.args, [&](const Arg& a) { return a.short_name != 0 && a.short_name == letter; });
      if (found == cmd.args.end()) return usage_error(path, fmt::format("unexpected argument '{}' found", word));
      std::string v;
      if (word.size() > 2) {
        // `-oa.zip` and `-o=a.zip` both give "a.zip": the value starts at 2, or at 3 when an '='
        // stands there.
        v = word.substr(word[2] == '=' ? 3 : 2);
      } else if (i + 1 < args.size()) {
        // Takes the next word whatever it looks like, even with a leading dash, unlike the long
        // form above.
        v = args[++i];
      } else {
        return usage_error(path, fmt::format("a value is required for '{}' but none was supplied", found->shown()));
      }
      if (auto exit = set_value(*found, std::move(v))) return *exit;
      continue;
    }
    if (next_positional >= positionals.size()) {
      return usage_error(path, fmt::format("unexpected argument '{}' found", word));
    }
    // Positionals are filled in the order the grammar lists them, so a required one has to come
    // before an optional one there, as METHOD does before PARAMS.
    if (auto exit = set_value(*positionals[next_positional++], word)) return *exit;
  }
  // Gathers every missing argument, so that one message names them all.
  std::string missing;
  for (const Arg* a : positionals) {
    if (a->kind == Kind::Positional && !matches.has(a->key())) missing += "\n  " + a->shown();
  }
  if (!missing.empty()) return usage_error(path, "the following required arguments were not provided:" + missing);
  for (const Arg& a : cmd.args) {
    // Defaults come last, so a typed value is never taken for a repeat of its default. They skip
    // set_value() and its check, so a default in the grammar must itself be a value its check
    // would accept.
    if (a.default_value && !matches.has(a.key())) matches.values[a.key()] = {*a.default_value};
  }
  return matches;
}

// ---------------------------------------------------------------------------
// From matches to the command.

std::optional<Path> path_of(const Matches& m, const std::string& key) {
  if (auto v = m.one(key)) return Path(*v);
  return std::nullopt;
}

template <typename T>
T number_of(const Matches& m, const std::string& key) {
  // Both dereferences are untested. The key needs a typed or default value, and its check must
  // have parsed the same T; `from` has no default, so its caller asks has() first.
  return *parse_number<T>(*m.one(key));
}

HubArgs hub_of(const Matches& m) {
  HubArgs hub;
  hub.config = path_of(m, "config");
  // Tells three cases apart: without the option `record` is left untouched, a bare --record sets
  // an empty string, and `--record jam` sets "jam".
  if (m.has("record")) hub.record = m.one("record").value_or("");
  hub.takes_dir = path_of(m, "takes-dir");
  hub.stats = m.has("stats");
  hub.fake_midi = m.has("fake-midi");
  hub.fake_pad = m.has("fake-pad");
  return hub;
}

// Picks the struct by the first subcommand name. The keys are plain strings that must match the
// grammar; a misspelled one compiles and then reads as not given.
Command command_of(const Matches& m) {
  const std::string& name = m.path.front();
  if (name == "run") return Run{hub_of(m), m.has("headless")};
  if (name == "app") return App{hub_of(m), m.one("LINK")};
  if (name == "replay") {
    Replay r;
    r.take = *m.one("TAKE");
    // The check on `loop` already ran parse_bars on this text, so the second parse can be
    // dereferenced directly.
    if (auto loop = m.one("loop")) r.loop = *parse_bars(*loop);
    if (m.has("from")) r.from = number_of<std::uint32_t>(m, "from");
    if (auto offset = m.one("offset-ms")) r.offset_ms = std::stoi(*offset);
    r.replay_link = m.one("replay-link") == "off" ? LinkMode::Off : LinkMode::Lead;
    r.config = path_of(m, "config");
    r.takes_dir = path_of(m, "takes-dir");
    r.stats = m.has("stats");
    return r;
  }
  if (name == "takes") return Takes{path_of(m, "takes-dir"), m.has("json")};
  if (name == "export") return Export{*m.one("TAKE"), path_of(m, "output"), m.has("no-audio"), path_of(m, "takes-dir")};
  if (name == "import") return Import{Path(*m.one("ZIP")), path_of(m, "takes-dir")};
  if (name == "config") {
    // `config` has subcommands, so match() does not succeed without a second word, and at(1)
    // exists. Anything other than `path` is taken as `init`.
    if (m.path.at(1) == "path") return Config{ConfigPath{path_of(m, "config")}};
    return Config{ConfigInit{}};
  }
  if (name == "ctl") return Ctl{*m.one("METHOD"), m.one("PARAMS"), path_of(m, "config"), m.one("console")};
  if (name == "list") return List{};
  if (name == "monitor") return Monitor{number_of<std::uint16_t>(m, "port"), m.one("filter")};
  // `name`, `pattern` and `hub` have defaults, so one() holds a value even when nothing was typed.
  if (name == "fake-device") return FakeDevice{*m.one("name"), *fake::parse_pattern(*m.one("pattern")), *m.one("hub")};
  if (name == "listen") {
    Listen l;
    l.name = *m.one("name");
    // Copies the whole list, where one() would keep only the first prefix. Without the option the
    // field stays as Listen sets it up.
    if (auto found = m.values.find("subscribe"); found != m.values.end()) l.subscribe = found->second;
    l.hub = *m.one("hub");
    l.port = number_of<std::uint16_t>(m, "port");
    l.audio = m.has("audio");
    l.rtp_port = number_of<std::uint16_t>(m, "rtp-port");
    return l;
  }
  if (name == "sdp") {
    return Sdp{*m.one("to"), m.one("in"), number_of<std::uint32_t>(m, "sample-rate"),
               number_of<std::uint16_t>(m, "channels")};
  }
  // The last case is not tested by name, so a subcommand added to the grammar without a branch
  // above would come out as Ndi.
  return Ndi{path_of(m, "config"), number_of<std::uint64_t>(m, "wait")};
}

}  // namespace

// Reads an unsigned decimal number with an optional leading plus. The whole text has to be digits:
// "+9" gives 9 and "007" gives 7, while " 9", "-9" and "++9" are refused.
template <typename T>
std::expected<T, std::string> parse_number(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::unexpected("cannot parse integer from empty string");
  // Runs before from_chars so that text with both faults, too long and not all digits, is reported
  // as an invalid digit and not as too large.
  if (!std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; })) {
    return std::unexpected("invalid digit found in string");
  }
  T value{};
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // T sets the limit: 65535 fits std::uint16_t, and 65536 ends here.
  if (error == std::errc::result_out_of_range) return std::unexpected("number too large to fit in target type");
  if (error != std::errc() || end != text.data() + text.size()) return std::unexpected("invalid digit found in string");
  return value;
}

// The template body lives in this source file, so other files can link only against the types
// instantiated here. Another type needs a line of its own.
template std::expected<std::uint16_t, std::string> parse_number<std::uint16_t>(std::string_view);
template std::expected<std::uint32_t, std::string> parse_number<std::uint32_t>(std::string_view);
template std::expected<std::uint64_t, std::string> parse_number<std::uint64_t>(std::string_view);

// Splits at the first ".." and reads each side by itself: "9..17" gives Bars{9, 17}. Neither side
// may be left out, so "9.." fails on its empty right half.
std::expected<Bars, std::string> parse_bars(std::string_view text) {
  std::size_t dots = text.find("..");
  if (dots == std::string_view::npos) return std::unexpected("expected <bar>..<bar>, e.g. 9..17");
  // Blanks around a number are dropped, so "9 .. 17" works too. The error quotes the side as it
  // was typed, blanks included, followed by the reason from parse_number.
  auto side = [](std::string_view given) -> std::expected<std::uint32_t, std::string> {
    std::string_view trimmed = given;
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!trimmed.empty() && blank(trimmed.front())) trimmed.remove_prefix(1);
    while (!trimmed.empty() && blank(trimmed.back())) trimmed.remove_suffix(1);
    auto number = parse_number<std::uint32_t>(trimmed);
    if (!number) return std::unexpected(fmt::format("{}: {}", ovanti_base::text::quoted(given), number.error()));
    return *number;
  };
  auto first = side(text.substr(0, dots));
  if (!first) return std::unexpected(first.error());
  auto last = side(text.substr(dots + 2));
  if (!last) return std::unexpected(last.error());
  return Bars{*first, *last};
}

std::variant<Command, Exit> parse(std::span<const std::string> args) {
  auto matched = match(args);
  // An Exit passes through unchanged, whether it is an error or help that was asked for. Only real
  // matches reach command_of(), which has no error path of its own.
  if (auto* exit = std::get_if<Exit>(&matched)) return *exit;
  return command_of(std::get<Matches>(matched));
}

}  // namespace zelmor::cmd
