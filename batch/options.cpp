/*
 * Parses the batch tools' argv into a CommandLine in one left-to-right pass, and answers help,
 * version and wrong usage without a run. Two helpers return a pointer to the CommandLine member an
 * option sets, or nullptr when the tool's OptionSet doesn't take that option. The loop then sets
 * whatever member it gets. The first help, version or usage error returns at once and leaves line
 * partly filled.
 */
#include "batch/options.h"

#include <cstdio>
#include <string_view>

#include "batch/batch.h"

namespace batch {

namespace {

// A flag every tool takes, or one only a tool choosing tables takes.
bool* FlagOf(std::string_view arg, const OptionSet& accepted, CommandLine& line) {
  // A nullptr result means the caller tries the PATH options, and failing those calls it wrong
  // usage.
  if (arg == "--dry-run") return &line.dryRun;
  if (arg == "-q" || arg == "--quiet") return &line.quiet;
  if (arg == "-v" || arg == "--verbose") return &line.verbose;
  if (accepted.tableChoices && arg == "--mark-codepage") return &line.markCodePage;
  if (accepted.keys && arg == "--trim-keys") return &line.trimKeys;
  return nullptr;
}

// The same lookup, for the options that take a PATH argument.
std::string* TableOptionOf(std::string_view arg, const OptionSet& accepted, CommandLine& line) {
  if (!accepted.tableChoices) return nullptr;
  if (arg == "--source") return &line.source;
  if (arg == "--target") return &line.target;
  return nullptr;
}

}  // namespace

Parsed ParseCommandLine(int argc, const char* const* argv, const OptionSet& accepted,
                        CommandLine& line) {
  // Set by "--"; after it, even "--help" is an operand.
  bool onlyOperands = false;
  for (int k = 1; k < argc; ++k) {
    const std::string_view arg = argv[k];
    // A lone "-" starts with '-', so it reaches the option checks, where nothing matches it.
    if (onlyOperands || arg.empty() || arg[0] != '-') {
      // Checked before adding, so with operands = 1 a second operand fails at once.
      if (line.operands.size() == accepted.operands) return Parsed::kWrongUsage;
      line.operands.emplace_back(arg);
    } else if (arg == "--") {
      onlyOperands = true;
    } else if (arg == "-h" || arg == "--help") {
      return Parsed::kHelp;
    } else if (arg == "--version") {
      return Parsed::kVersion;
    } else if (bool* flag = FlagOf(arg, accepted, line)) {
      *flag = true;
    } else if (std::string* value = TableOptionOf(arg, accepted, line)) {
      // The PATH is the next argument whatever it looks like, so "--source --target" takes
      // "--target" as the path; a missing or empty PATH is wrong usage.
      if (k + 1 >= argc || argv[k + 1][0] == '\0') return Parsed::kWrongUsage;
      *value = argv[++k];
    } else {
      return Parsed::kWrongUsage;
    }
  }
  // Too few operands is caught only here, after the whole line has been read.
  return line.operands.size() == accepted.operands ? Parsed::kRun : Parsed::kWrongUsage;
}

std::optional<int> AnsweredWithoutRun(Parsed parsed, const std::string& tool,
                                      const std::string& usage) {
  // kRun falls through to nullopt, and the caller goes on to run.
  switch (parsed) {
    case Parsed::kHelp:
      std::fputs(usage.c_str(), stdout);
      return Printed(tool);
    case Parsed::kVersion:
      std::printf("%s %s\n", tool.c_str(), FT_VERSION);
      return Printed(tool);
    case Parsed::kWrongUsage:
      std::fputs(usage.c_str(), stderr);
      return 2;
    case Parsed::kRun:
      break;
  }
  return std::nullopt;
}

}  // namespace batch
