// The command line of the batch tools, read one way for both:
//
//   -h, --help, --version   asked for at once, wherever they stand
//   --dry-run, -q, --quiet, -v, --verbose
//   --source PATH, --target PATH, --mark-codepage
//                           only for a tool that chooses tables by option
//   --trim-keys             only for a tool that compares keys
//   --                      all that follows is an operand
//
// Anything else starting with "-" (a lone "-" too) is wrong usage, as is an
// operand past the tool's count or fewer operands than it needs. The first
// of help, version or wrong usage met from the left decides.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace batch {

// What a tool takes besides the options every tool has.
struct OptionSet {
  bool tableChoices = false;  // --source, --target, --mark-codepage
  bool keys = false;          // --trim-keys
  std::size_t operands = 0;   // exactly this many
};

struct CommandLine {
  bool dryRun = false;
  bool quiet = false;
  bool verbose = false;
  bool markCodePage = false;
  bool trimKeys = false;
  // As given, empty when not given; the option never takes an empty PATH.
  std::string source;
  std::string target;
  std::vector<std::string> operands;
};

enum class Parsed { kRun, kHelp, kVersion, kWrongUsage };

// Reads argv[1..argc) into line; line is complete only for kRun.
Parsed ParseCommandLine(int argc, const char* const* argv, const OptionSet& accepted,
                        CommandLine& line);

// The exit status of a command line that asks for no run: the usage on
// stdout for kHelp, "tool version" for kVersion (0, or 1 when stdout took
// neither), the usage on stderr and 2 for kWrongUsage; nullopt for kRun.
// usage is the tool's text in the language spoken.
std::optional<int> AnsweredWithoutRun(Parsed parsed, const std::string& tool,
                                      const std::string& usage);

}  // namespace batch
