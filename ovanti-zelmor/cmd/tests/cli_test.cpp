/*
 * Pins the command line from both ends: which words give which `Command`, and which give an `Exit`
 * with its status and texts. `parse` returns one or the other in a variant, so the helper
 * `command` unpacks the good case for the value tests, while the error and help tests take the
 * `Exit` out themselves. Expected commands are built as plain structs and compared whole, so a
 * changed default shows up here as well as a misread option. Messages and help are compared by
 * their start, their end or a phrase inside.
 */
#include "ovanti-zelmor/cmd/cli.hpp"

#include <gtest/gtest.h>

namespace zelmor::cmd {
namespace {

// The list holds the arguments without the program's own name: its first word is already the
// subcommand.
std::variant<Command, Exit> parse_words(std::vector<std::string> words) { return parse(words); }

// For words that should parse. An `Exit` is recorded as a failure with its texts, and the `List{}`
// returned in its place lets the test run on to its next line instead of throwing on the wrong
// alternative.
Command command(std::vector<std::string> words) {
  auto parsed = parse_words(words);
  if (auto* exit = std::get_if<Exit>(&parsed)) {
    ADD_FAILURE() << exit->err << exit->out;
    return List{};
  }
  return std::get<Command>(parsed);
}

TEST(ParseBars, Table) {
  // The text is cut at the first "..", so "1...3" becomes "1" and ".3", and the second part is the
  // one refused. Blanks around a number and a leading plus are accepted, a minus is not. The
  // largest bar is 4294967295, the top of 32 bits, and one more is too large. The order of the two
  // bars is not judged here: "17..9" parses as it stands.
  const std::pair<std::string, std::expected<Bars, std::string>> cases[] = {
      {"9..17", Bars{9, 17}},
      {" 9 .. 17 ", Bars{9, 17}},
      {"17..9", Bars{17, 9}},
      {"+1..4294967295", Bars{1, 4294967295u}},
      {"9-17", std::unexpected("expected <bar>..<bar>, e.g. 9..17")},
      {"..17", std::unexpected("\"\": cannot parse integer from empty string")},
      {"1...3", std::unexpected("\".3\": invalid digit found in string")},
      {"-1..3", std::unexpected("\"-1\": invalid digit found in string")},
      {"1..4294967296", std::unexpected("\"4294967296\": number too large to fit in target type")},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(parse_bars(text), expected) << text;
}

TEST(Parse, CommandsWithTheirValues) {
  EXPECT_EQ(command({"run"}), Command(cmd::Run{}));
  EXPECT_EQ(command({"run", "--headless"}), Command(cmd::Run{{}, true}));
  // `--record` takes an optional name. Bare and with an empty value after the equals sign it gives
  // the same command, and a following option such as `--stats` is read as an option, not swallowed
  // as the name.
  HubArgs unnamed;
  unnamed.record = "";
  EXPECT_EQ(command({"run", "--record"}), Command(cmd::Run{unnamed}));
  EXPECT_EQ(command({"run", "--record="}), Command(cmd::Run{unnamed}));
  unnamed.stats = true;
  EXPECT_EQ(command({"run", "--record", "--stats"}), Command(cmd::Run{unnamed}));
  HubArgs named;
  named.record = "jam";
  named.config = "/c.toml";
  EXPECT_EQ(command({"run", "--record", "jam", "--config=/c.toml"}), Command(cmd::Run{named}));

  // Repeating `--subscribe` adds to the list in the order given, whereas a repeated `--stats` is
  // refused in the error table below.
  Listen listen;
  listen.subscribe = {"/a/", "/b/"};
  EXPECT_EQ(command({"listen", "--subscribe", "/a/", "--subscribe", "/b/"}), Command(listen));
  // Subcommands given without options show their defaults: port 9099 for `monitor`, 3 for `ndi`,
  // and for `fake-device` its name and hub address.
  EXPECT_EQ(command({"monitor"}), Command(Monitor{9099, std::nullopt}));
  EXPECT_EQ(command({"ndi"}), Command(Ndi{std::nullopt, 3}));
  EXPECT_EQ(command({"fake-device", "--pattern", "circle"}), Command(FakeDevice{"quest", Pattern::Circle, "127.0.0.1:9000"}));

  Replay replay;
  replay.take = "latest";
  replay.loop = Bars{9, 17};
  // A negative value has to get through as the word after its option: "-5" starts with a dash and
  // still must not be taken for an unknown option.
  replay.offset_ms = -5;
  replay.replay_link = LinkMode::Off;
  EXPECT_EQ(command({"replay", "latest", "--loop", "9..17", "--offset-ms", "-5", "--replay-link", "off"}),
            Command(replay));
  EXPECT_EQ(command({"export", "jam", "-o", "x.zip"}), Command(Export{"jam", Path("x.zip"), false, std::nullopt}));
  // An option may stand before the positional word: the address goes to `--console`, and
  // `get_state` is still read as the method.
  EXPECT_EQ(command({"ctl", "--console", "127.0.0.1:9098", "get_state"}),
            Command(Ctl{"get_state", std::nullopt, std::nullopt, "127.0.0.1:9098"}));
  EXPECT_EQ(command({"config", "path", "--config", "a.toml"}), Command(Config{ConfigPath{Path("a.toml")}}));
  // The `--in` text is kept as typed, plus sign included, and not reduced to a number; the target,
  // rate and channel count beside it are defaults.
  EXPECT_EQ(command({"sdp", "--in", "+5004"}), Command(Sdp{"127.0.0.1:5004", "+5004", 48000, 2}));
}

TEST(Parse, ErrorsAreUsageErrors) {
  // Only the opening of each message is listed, since the loop below checks the shared ending.
  // Ranges are tried just outside their limits or well past them: port 0 and port 99999 are both
  // refused for `--hub`, and 0 is refused for channels and sample rate. The last row is a lone
  // 0xff byte, which can't occur in UTF-8.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"frobnicate"}, "error: unrecognized subcommand 'frobnicate'\n"},
      {{"run", "--nope"}, "error: unexpected argument '--nope' found\n"},
      {{"monitor", "--port", "70000"},
       "error: invalid value '70000' for '--port <PORT>': number too large to fit in target type\n"},
      {{"monitor", "--port"}, "error: a value is required for '--port <PORT>' but none was supplied\n"},
      {{"replay", "x", "--replay-link", "follow"},
       "error: invalid value 'follow' for '--replay-link <REPLAY_LINK>'\n  [possible values: lead, off]\n"},
      {{"replay"}, "error: the following required arguments were not provided:\n  <TAKE>\n"},
      {{"replay", "x", "--loop", "9-17"},
       "error: invalid value '9-17' for '--loop <A..B>': expected <bar>..<bar>, e.g. 9..17\n"},
      {{"fake-device", "--pattern", "zigzag"},
       "error: invalid value 'zigzag' for '--pattern <PATTERN>': unknown pattern \"zigzag\" "
       "(sweep|circle|still)\n"},
      {{"ctl", "x", "--console", "localhost:9098"},
       "error: invalid value 'localhost:9098' for '--console <CONSOLE>': invalid socket address syntax\n"},
      {{"fake-device", "--hub", "127.0.0.1:99999"},
       "error: invalid value '127.0.0.1:99999' for '--hub <HUB>': the port must be a number from 1 to "
       "65535\n"},
      {{"listen", "--hub", "localhost:0"},
       "error: invalid value 'localhost:0' for '--hub <HUB>': the port must be a number from 1 to 65535\n"},
      {{"sdp", "--channels", "0"},
       "error: invalid value '0' for '--channels <CHANNELS>': must be at least 1\n"},
      {{"sdp", "--sample-rate", "0"},
       "error: invalid value '0' for '--sample-rate <SAMPLE_RATE>': must be at least 1\n"},
      {{"sdp", "--to", "127.0.0.1:70000"},
       "error: invalid value '127.0.0.1:70000' for '--to <TO>': the port must be a number from 1 to 65535\n"},
      {{"run", "--stats", "--stats"}, "error: the argument '--stats' cannot be used multiple times\n"},
      {{"list", "extra"}, "error: unexpected argument 'extra' found\n"},
      {{"run", std::string("\xff")}, "error: invalid UTF-8 was detected in one or more arguments\n"},
  };
  for (const auto& [words, first_line] : cases) {
    auto parsed = parse_words(words);
    // This has to stop the test, because `std::get` on the next line would throw if the words had
    // parsed as a command.
    ASSERT_TRUE(std::holds_alternative<Exit>(parsed)) << words.front();
    const Exit& exit = std::get<Exit>(parsed);
    // A usage error exits with 2 and writes to the error text alone, so output piped to another
    // program stays empty.
    EXPECT_EQ(exit.status, 2);
    EXPECT_TRUE(exit.out.empty());
    EXPECT_TRUE(exit.err.starts_with(first_line)) << exit.err;
    EXPECT_TRUE(exit.err.ends_with("\n\nFor more information, try '--help'.\n")) << exit.err;
  }
}

TEST(Parse, HelpAndMissingSubcommands) {
  // Leaving out a subcommand prints the help as an error: status 2, on `err`. Help that was asked
  // for, as in `help monitor`, has status 0 and goes to `out`.
  auto root = std::get<Exit>(parse_words({}));
  EXPECT_EQ(root.status, 2);
  EXPECT_TRUE(root.err.starts_with("The zelmor OSC router\n\nUsage: ovanti-zelmor <COMMAND>\n")) << root.err;
  auto config = std::get<Exit>(parse_words({"config"}));
  EXPECT_EQ(config.status, 2);
  EXPECT_TRUE(config.err.find("Usage: ovanti-zelmor config <COMMAND>") != std::string::npos);
  auto help = std::get<Exit>(parse_words({"help", "monitor"}));
  // The whole `Exit` is compared, so both ways of asking must agree in status as well as in text.
  EXPECT_EQ(help, std::get<Exit>(parse_words({"monitor", "--help"})));
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(help.out.find("--port <PORT>") != std::string::npos);
  EXPECT_TRUE(help.out.find("[default: 9099]") != std::string::npos);
  auto short_sdp = std::get<Exit>(parse_words({"sdp", "-h"}));
  auto long_sdp = std::get<Exit>(parse_words({"sdp", "--help"}));
  // `-h` leaves out the later paragraphs that `--help` prints. The second search includes the
  // blank line between the paragraphs, so it also pins the break.
  EXPECT_EQ(short_sdp.out.find("With `--in"), std::string::npos);
  EXPECT_NE(long_sdp.out.find("does).\n\nWith `--in [<host>:]<port>`"), std::string::npos);
}

TEST(Parse, HelpListsTheSubcommandsInTheirOrder) {
  const std::string root = std::get<Exit>(parse_words({"--help"})).out;
  const std::string run = std::get<Exit>(parse_words({"run", "--help"})).out;
  // The subcommands in their order: run, then app, then the rest.
  const auto at_run = root.find("\n  run ");
  // The search includes the line break and the indent, so it finds the row of the list and not the
  // same word inside a description.
  const auto at_app = root.find("\n  app ");
  // `find` returns npos for a missing row, and npos is the largest value of its type: a missing
  // `app` would pass the comparison with `run` below if it weren't ruled out first.
  ASSERT_NE(at_run, std::string::npos) << root;
  ASSERT_NE(at_app, std::string::npos) << root;
  EXPECT_LT(at_run, at_app);
  EXPECT_LT(at_app, root.find("\n  replay "));
  EXPECT_NE(root.find("zelmor on the desktop: the hub `run` starts"), std::string::npos) << root;
  EXPECT_NE(root.find("-V, --version"), std::string::npos) << root;
  EXPECT_NE(root.find("\n  ndi "), std::string::npos) << root;
  EXPECT_NE(run.find("No window and no status item: the hub alone, as `run` has always been (and stays, until the "
                     "app is the default, M11)"),
            std::string::npos)
      << run;
  for (std::string_view built : {"--fake-midi", "--fake-pad"}) EXPECT_NE(run.find(built), std::string::npos) << built;
  EXPECT_TRUE(std::holds_alternative<Command>(parse_words({"app"})));

  const auto version = std::get<Exit>(parse_words({"--version"}));
  EXPECT_EQ(version.status, 0);
  EXPECT_TRUE(version.out.starts_with("ovanti-zelmor ")) << version.out;
  // Both spellings give the same `Exit`, so the long form's checks on status and text hold for
  // `-V` too.
  EXPECT_EQ(std::get<Exit>(parse_words({"-V"})), version);
}

}  // namespace
}  // namespace zelmor::cmd
