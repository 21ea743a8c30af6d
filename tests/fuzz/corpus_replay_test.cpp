// Replays every kept fuzz input (each one a file of its target's corpus
// folder, among them every input that ever broke an invariant) through the
// same checks the fuzz targets make.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "frame/terminal/terminal_decoder.h"

#include "tests/fuzz/fuzz_checks.h"

namespace {

namespace fs = std::filesystem;

struct Target {
  const char* folder;
  std::string (*check)(std::span<const std::uint8_t>);
};

class CorpusReplay : public ::testing::TestWithParam<Target> {};

// Collects the regular files of the target's folder under CNC64_FUZZ_CORPUS_DIR and runs the
// target's check on each. A missing or empty folder fails the test at once, so a misplaced corpus
// cannot pass by checking nothing.
TEST_P(CorpusReplay, EveryKeptInputKeepsTheInvariants) {
  const fs::path folder = fs::path(CNC64_FUZZ_CORPUS_DIR) / GetParam().folder;
  ASSERT_TRUE(fs::is_directory(folder)) << folder;
  std::vector<fs::path> inputs;
  // Subfolders and other non-regular entries are skipped; the iteration order does not matter
  // because each input is checked on its own.
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.is_regular_file()) inputs.push_back(entry.path());
  }
  ASSERT_FALSE(inputs.empty()) << "no kept input in " << folder;
  for (const fs::path& input : inputs) {
    std::ifstream in(input, std::ios::binary);
    // The extra parentheses keep this a variable definition rather than a function declaration;
    // binary mode hands every byte to the check unchanged.
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                          std::istreambuf_iterator<char>());
    // EXPECT rather than ASSERT lets one failing input be reported without hiding the rest; the
    // file name says which input to replay.
    EXPECT_EQ(GetParam().check(bytes), "") << input.filename();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Targets, CorpusReplay,
    ::testing::Values(Target{"terminal_decoder", fuzz_checks::CheckTerminalDecoderInput},
                      Target{"command_line", fuzz_checks::CheckCommandLineInput},
                      Target{"key_rules", fuzz_checks::CheckKeyRulesInput}),
    [](const ::testing::TestParamInfo<Target>& target) {
      // The folder name becomes the test name, so each folder name must stay a valid googletest
      // name.
      return std::string(target.param.folder);
    });

// The decoder check itself, against decoders that break one invariant each.
TEST(DecoderCheck, CatchesDecodersThatBreakAnInvariant) {
  using frame::DecodeResult;
  using frame::DecodeStatus;
  // The production decoder, called with its third argument set to true; it must pass CheckDecoder,
  // which shows the check does not flag every decoder.
  const auto real = [](std::span<const std::uint8_t> pending, bool moreMayFollow) {
    return frame::DecodeTerminalInput(pending, moreMayFollow, true);
  };
  // A decoder that breaks exactly one invariant, named for the failure message.
  struct Broken {
    const char* name;
    fuzz_checks::TerminalDecoder decode;
  };
  const std::vector<Broken> broken{
      {"consumes nothing",
       [](std::span<const std::uint8_t>, bool) {
         return DecodeResult{DecodeStatus::kDiscard, 0, {}};
       }},
      {"consumes more than given",
       [](std::span<const std::uint8_t> pending, bool) {
         return DecodeResult{DecodeStatus::kDiscard, pending.size() + 1, {}};
       }},
      {"waits when nothing more can follow",
       [](std::span<const std::uint8_t>, bool) { return DecodeResult{}; }},
      {"decides an Escape before the sequence is complete",
       [real](std::span<const std::uint8_t> pending, bool moreMayFollow) {
         // With reads {3, 1}, the first read leaves a lone 0x1B after 'a' and 'b'; passing false
         // decides it on its own, so '[' and 'A' become separate events and the read-by-read run
         // no longer matches the whole burst.
         return real(pending, moreMayFollow && pending.size() > 1);
       }},
      {"changes a printable character",
       [real](std::span<const std::uint8_t> pending, bool moreMayFollow) {
         DecodeResult result = real(pending, moreMayFollow);
         // Only results that start at 'b' are altered, so the printable-byte rule is what has to
         // catch it.
         if (pending[0] == 'b') result.event.character = 'B';
         return result;
       }},
  };
  // The escape sequence 0x1B '[' 'A' straddles the read boundary below.
  const std::vector<std::uint8_t> burst{'a', 'b', 0x1B, '[', 'A', 'c'};
  // DecodeInReads sends the two bytes left after these reads as one last read: 'a' 'b' 0x1B, then
  // '[', then 'A' 'c'.
  const std::vector<std::size_t> reads{3, 1};
  EXPECT_EQ(fuzz_checks::CheckDecoder(real, burst, reads), "");
  for (const Broken& decoder : broken) {
    EXPECT_NE(fuzz_checks::CheckDecoder(decoder.decode, burst, reads), "") << decoder.name;
  }
}

}  // namespace
