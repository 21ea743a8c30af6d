// The word byte-order pass: edge cases, the progress dots, and the block
// pass checked against a plain word-by-word walk.
#include "byteorder/reverse_word_bytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "frame/tool_frame.h"
#include "tests/support/fake_console.h"
#include "tests/support/fake_files.h"

namespace {

using testing_support::FakeConsole;
using testing_support::FakeFiles;
using testing_support::FaultyFiles;
using testing_support::Request;
using Bytes = std::vector<std::uint8_t>;

// One MiB, 1048576 bytes. The pass shows one dot each time its word counter reaches a multiple of
// this, so a 4 MiB image gives four dots and an image of kMiB - 4 bytes or fewer gives none.
constexpr std::int64_t kMiB = 1048576;
// The block size in bytes of the pass's reads and writes, as WorksInWholeBlocks checks. Sizes near
// it and its multiples test the seams between blocks.
constexpr std::size_t kBlock = 32768;

// The tool under test: the name its banner shows above a dashed line of the same length (see
// kBanner), its help line, and byteorder::ReverseWordBytes as the pass that RunToolOn runs on the
// named file.
const frame::ToolDefinition kOskebar{
    "Oskebar",
    {"Drop the C&C N64 ROM onto the icon of this program to fix it."},
    byteorder::ReverseWordBytes};

// The walk that handles one word at a time: its counter grows by 4 for every
// started word, a dot for each multiple of 1 MiB it reaches; a whole word's
// bytes are written back in reverse order, a shorter last word is left.
struct WalkResult {
  Bytes bytes;
  // One '.' for each multiple of kMiB the counter reached, in order. It is compared with the dots
  // the pass printed.
  std::string dots;
};

// Takes the bytes by value, so the caller's copy stays the original to compare with. Trace for 5
// bytes: counter 0 reverses bytes 0 to 3 and becomes 4; since 4 + 4 > 5, byte 4 stays, the counter
// becomes 8 and the loop ends.
WalkResult WalkWordByWord(Bytes bytes) {
  WalkResult result;
  const auto size = static_cast<std::int64_t>(bytes.size());
  for (std::int64_t counter = 0; counter < size;) {
    if (counter + 4 <= size) {
      const auto at = bytes.begin() + static_cast<std::ptrdiff_t>(counter);
      std::reverse(at, at + 4);
    }
    counter += 4;
    // kMiB is a multiple of 4, so the counter, stepping by 4 from 0, lands exactly on every
    // multiple of it and never steps over one.
    if (counter % kMiB == 0) result.dots.push_back('.');
  }
  result.bytes = std::move(bytes);
  return result;
}

// The outcome of one run: the file's bytes afterwards, the console's byte stream, the dots cut
// from it and the exit status from RunToolOn.
struct PassRun {
  Bytes bytes;
  std::string stream;  // everything the console showed
  std::string dots;    // what stands between "Fixing" and the line end
  int status = 0;
};

// The stream console's opening: the tool name, one dash under each of its seven letters and a
// blank line, with CRLF line ends.
constexpr std::string_view kBanner = "Oskebar\r\n-------\r\n\r\n";

// Runs oskebar on `bytes` over a byte-stream console. With `expected`, it
// checks at each dot that every word below the dot's counter value is done
// and every byte above it is still as it was.
PassRun RunPass(const Bytes& bytes, const Bytes* expected = nullptr) {
  // A byte-stream console records every written byte, so the test can compare exact text, line
  // ends included.
  FakeConsole console = FakeConsole::Stream();
  FakeFiles files;
  files.Create("rom", bytes);
  // The one key answers the closing "Press any key to continue." prompt.
  console.QueueBytes("k");
  // How far the stream has already been scanned, so each dot is checked only at the flush that
  // first shows it.
  std::size_t seen = 0;
  // The counter value the latest dot stands for: the n-th dot stands for n MiB.
  std::int64_t dotValue = 0;
  // Runs at each console flush while the pass is still going, so the file is looked at at the
  // moment each dot becomes visible, not only at the end.
  console.OnFlush([&] {
    const std::string& shown = console.StreamBytes();
    const std::size_t fixing = shown.find("Fixing");
    if (fixing == std::string::npos || expected == nullptr) return;
    // Scans from just past the six letters of "Fixing", or from where the previous flush stopped.
    // It ends at the first byte that is not a dot, such as the CR of the line end.
    for (std::size_t i = std::max(seen, fixing + 6); i < shown.size() && shown[i] == '.'; ++i) {
      dotValue += kMiB;
      const Bytes& now = files.Bytes("rom");
      ASSERT_EQ(now.size(), bytes.size());
      // Clamped to the file size. For a file of kMiB - 1 bytes the first dot stands for kMiB, and
      // by then the whole file must already match the walk.
      const auto done = static_cast<std::ptrdiff_t>(
          std::min<std::int64_t>(dotValue, static_cast<std::int64_t>(now.size())));
      // A fatal assertion here returns only from the lambda, not from the test. The run goes on
      // and the failure is still recorded.
      ASSERT_TRUE(std::equal(now.begin(), now.begin() + done, expected->begin()))
          << "words below " << dotValue << " not done when its dot appeared";
      ASSERT_TRUE(std::equal(now.begin() + done, now.end(), bytes.begin() + done))
          << "bytes above " << dotValue << " touched before their dot";
    }
    seen = shown.size();
  });
  PassRun run;
  run.status = frame::RunToolOn(kOskebar, console, files, {"oskebar", "rom"});
  run.bytes = files.Bytes("rom");
  run.stream = console.StreamBytes();
  // The dots are cut from between "Fixing" and the "Done." line. A failed pass prints no "Done.",
  // so dots stays empty there.
  const std::size_t from = run.stream.find("Fixing");
  const std::size_t to = run.stream.find("\r\nDone.\r\n");
  if (from != std::string::npos && to != std::string::npos)
    run.dots = run.stream.substr(from + 6, to - from - 6);
  return run;
}

// A fixed seed gives each size the same content on every run. Each draw keeps only its low eight
// bits.
Bytes RandomBytes(std::size_t size, std::uint32_t seed) {
  std::mt19937 random(seed);
  Bytes bytes(size);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
  return bytes;
}

struct EdgeCase {
  const char* name;
  Bytes before;
  Bytes after;
};

class OskebarEdgeCase : public ::testing::TestWithParam<EdgeCase> {};

// Every file in the table is under 1 MiB, so "Fixing" is followed directly by the line end, with
// no dots.
TEST_P(OskebarEdgeCase, BytesSizeAndLines) {
  const EdgeCase& c = GetParam();
  const PassRun run = RunPass(c.before);
  EXPECT_EQ(run.bytes, c.after);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.stream,
            std::string(kBanner) + "Fixing\r\nDone.\r\n\r\nPress any key to continue.\r\n");
}

// Only whole 4-byte words are reversed. One to three trailing bytes stay in place, as five_bytes
// and ten_bytes show, and files of fewer than four bytes come back unchanged.
INSTANTIATE_TEST_SUITE_P(
    Files, OskebarEdgeCase,
    ::testing::Values(
        EdgeCase{"empty", {}, {}},
        EdgeCase{"two_words", {1, 2, 3, 4, 5, 6, 7, 8}, {4, 3, 2, 1, 8, 7, 6, 5}},
        EdgeCase{"equal_bytes_in_every_word",
                 {0, 0, 0, 0, 0xAB, 0xAB, 0xAB, 0xAB},
                 {0, 0, 0, 0, 0xAB, 0xAB, 0xAB, 0xAB}},
        EdgeCase{"one_byte", {0x41}, {0x41}}, EdgeCase{"two_bytes", {0x41, 0x42}, {0x41, 0x42}},
        EdgeCase{"three_bytes", {0x41, 0x42, 0x43}, {0x41, 0x42, 0x43}},
        EdgeCase{"five_bytes", {0x41, 0x42, 0x43, 0x44, 0x45}, {0x44, 0x43, 0x42, 0x41, 0x45}},
        EdgeCase{"ten_bytes",
                 {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J'},
                 {'D', 'C', 'B', 'A', 'H', 'G', 'F', 'E', 'I', 'J'}}),
    [](const auto& tc) { return std::string(tc.param.name); });

// Reversing a word twice restores it, so a second pass must give back the original. The sizes
// cover a one-byte tail (13), a block boundary with a 6-byte tail (kBlock + 6) and whole blocks.
// EXPECT_NE makes sure the first pass changed something.
TEST(Oskebar, TwoRunsGiveTheFileBack) {
  for (const std::size_t size : {std::size_t{12}, std::size_t{13}, kBlock + 6, 3 * kBlock}) {
    const Bytes original = RandomBytes(size, static_cast<std::uint32_t>(size));
    const Bytes once = RunPass(original).bytes;
    EXPECT_NE(once, original) << size;
    EXPECT_EQ(RunPass(once).bytes, original) << size;
  }
}

struct DotsCase {
  const char* name;
  std::int64_t size;
  int dots;
};

class OskebarDots : public ::testing::TestWithParam<DotsCase> {};

// The fill byte does not matter; only the number of dots is compared.
TEST_P(OskebarDots, OnePerMiBTheCounterReaches) {
  const DotsCase& c = GetParam();
  const PassRun run = RunPass(Bytes(static_cast<std::size_t>(c.size), 0x5A));
  EXPECT_EQ(run.dots, std::string(static_cast<std::size_t>(c.dots), '.'));
}

// A started last word counts: 1 MiB - 1 bytes take the counter to 1 MiB.
INSTANTIATE_TEST_SUITE_P(Sizes, OskebarDots,
                         ::testing::Values(DotsCase{"short_of_one_mib_by_a_word", kMiB - 4, 0},
                                           DotsCase{"short_of_one_mib_by_one_byte", kMiB - 1, 1},
                                           DotsCase{"one_mib", kMiB, 1},
                                           DotsCase{"one_mib_and_a_byte", kMiB + 1, 1},
                                           DotsCase{"four_mib", 4 * kMiB, 4}),
                         [](const auto& tc) { return std::string(tc.param.name); });

// A screen console of 80 columns and 25 rows, with the cursor in the top left corner. The whole
// run of dots fits on the "Fixing" line, and Screen() gives the visible rows joined by \n.
TEST(Oskebar, FullRomOnTheScreen) {
  FakeConsole console({80, 25}, {1, 1});
  FakeFiles files;
  Bytes rom(static_cast<std::size_t>(32 * kMiB));
  // Each byte holds the low eight bits of its offset, so the bytes within a word differ and a
  // reversal shows.
  for (std::size_t i = 0; i < rom.size(); ++i) rom[i] = static_cast<std::uint8_t>(i);
  files.Create("rom", rom);
  console.Queue(testing_support::keys::Char('k'));
  EXPECT_EQ(frame::RunToolOn(kOskebar, console, files, {"oskebar", "rom"}), 0);
  EXPECT_EQ(console.Screen(),
            "Oskebar\n-------\n\nFixing................................\nDone.\n\nPress any key to "
            "continue.");
  const Bytes& now = files.Bytes("rom");
  ASSERT_EQ(now.size(), rom.size());
  // Checks the first word, the first word of the second block and the last word.
  for (const std::size_t at : {std::size_t{0}, kBlock, rom.size() - 4}) {
    EXPECT_EQ(Bytes(now.begin() + static_cast<std::ptrdiff_t>(at),
                    now.begin() + static_cast<std::ptrdiff_t>(at + 4)),
              (Bytes{rom[at + 3], rom[at + 2], rom[at + 1], rom[at]}))
        << at;
  }
  // The single queued key was taken by the closing prompt.
  EXPECT_EQ(console.EventsLeft(), 0u);
}

// Sizes 0 to 9 cover every tail length on tiny files. Five bytes either side of 32 KiB, 64 KiB, 1
// MiB and 2 MiB cover block seams and dot boundaries, and the last size mixes a MiB, a block and a
// 2-byte tail. Passing the walk's result makes RunPass also check the file at each dot.
TEST(Oskebar, MatchesTheWordByWordWalk) {
  std::vector<std::int64_t> sizes;
  for (std::int64_t size = 0; size <= 9; ++size) sizes.push_back(size);
  for (const std::int64_t edge : {std::int64_t{32768}, std::int64_t{65536}, kMiB, 2 * kMiB}) {
    for (std::int64_t delta = -5; delta <= 5; ++delta) sizes.push_back(edge + delta);
  }
  sizes.push_back(3 * kMiB + 32768 + 2);
  // Each size gets its own seed, so no two files share content.
  std::uint32_t seed = 11;
  for (const std::int64_t size : sizes) {
    const Bytes rom = RandomBytes(static_cast<std::size_t>(size), seed++);
    const WalkResult walk = WalkWordByWord(rom);
    const PassRun run = RunPass(rom, &walk.bytes);
    ASSERT_EQ(run.bytes, walk.bytes) << "size " << size;
    ASSERT_EQ(run.dots, walk.dots) << "size " << size;
    ASSERT_EQ(run.status, 0) << "size " << size;
  }
}

// 3 * kBlock + 10 bytes: three whole blocks and a 10-byte rest.
TEST(Oskebar, WorksInWholeBlocks) {
  const Bytes rom = RandomBytes(3 * kBlock + 10, 5);
  FakeConsole console = FakeConsole::Stream();
  FakeFiles files;
  files.Create("rom", rom);
  console.QueueBytes("k");
  frame::RunToolOn(kOskebar, console, files, {"oskebar", "rom"});
  std::vector<testing_support::LoggedRequest> transfers;
  // Only reads and writes are kept from the request log; opens, size queries and flushes are left
  // out.
  for (const auto& r : files.Log()) {
    if (r.request == Request::kRead || r.request == Request::kWrite) transfers.push_back(r);
  }
  // The fourth read asks for a whole block even though only 10 bytes remain. Its write covers 8
  // bytes, the two whole words, and the 2-byte tail is not written back.
  const std::vector<testing_support::LoggedRequest> expected = {
      {Request::kRead, 0, 32768},     {Request::kWrite, 0, 32768},
      {Request::kRead, 32768, 32768}, {Request::kWrite, 32768, 32768},
      {Request::kRead, 65536, 32768}, {Request::kWrite, 65536, 32768},
      {Request::kRead, 98304, 32768}, {Request::kWrite, 98304, 8}};
  EXPECT_EQ(transfers, expected);
}

TEST(Oskebar, FlushedBeforeDoneAndReleasedBeforeTheEndPromptWaits) {
  FakeConsole console = FakeConsole::Stream();
  FakeFiles files;
  files.Create("rom", RandomBytes(2 * kMiB, 3));
  // Set by the flush callback at the first flush whose stream shows "Done.".
  bool flushedBeforeDone = false;
  bool doneSeen = false;
  std::vector<bool> holdsAtDone;
  console.OnFlush([&] {
    if (doneSeen || console.StreamBytes().find("Done.") == std::string::npos) return;
    doneSeen = true;
    // Holds() lists the console's interruption holds in order. At "Done." one hold has been taken
    // and not yet released.
    holdsAtDone = console.Holds();
    for (const auto& r : files.Log()) flushedBeforeDone |= r.request == Request::kFlush;
  });
  // -1 marks that the prompt has not been reached yet, so only the first exhaustion is recorded.
  int openAtKeyWait = -1;
  // Called when the console runs out of queued input, which happens at the closing prompt. The
  // open-file count is taken then, before the key that ends the prompt is queued.
  console.OnEventsExhausted([&] {
    if (openAtKeyWait != -1) return;
    openAtKeyWait = files.OpenCount();
    console.QueueBytes("k");
  });
  EXPECT_EQ(frame::RunToolOn(kOskebar, console, files, {"oskebar", "rom"}), 0);
  EXPECT_TRUE(flushedBeforeDone);
  EXPECT_EQ(holdsAtDone, std::vector<bool>{true})
      << "the pass must not be interruptible up to Done.";
  // One hold taken for the pass and one release after it.
  EXPECT_EQ(console.Holds(), (std::vector<bool>{true, false}));
  EXPECT_EQ(openAtKeyWait, 0);
}

// A read-only file makes the open fail with FakeFiles::kDenied. "Fixing" never appears, and the
// file keeps its bytes.
TEST(Oskebar, OpenFailurePrintsNothingOfThePass) {
  FakeConsole console = FakeConsole::Stream();
  FakeFiles files;
  files.Create("rom", Bytes(8, 1));
  files.MakeReadOnly("rom");
  console.QueueBytes("k");
  // The screen is as ever; the exit status is the open's failure code.
  EXPECT_EQ(frame::RunToolOn(kOskebar, console, files, {"oskebar", "rom"}), FakeFiles::kDenied);
  EXPECT_EQ(
      console.StreamBytes(),
      std::string(kBanner) + "\r\nError opening \"rom\"\r\n\r\nPress any key to continue.\r\n");
  EXPECT_EQ(files.Bytes("rom"), Bytes(8, 1));
}

// blocksDone is the number of whole blocks written back before the failing request. Bytes below
// blocksDone * kBlock must be reversed, and the rest must be untouched.
struct FailureCase {
  const char* name;
  int failAt;  // request number: the open is 1, the start of the change 2, the size 3,
               // then per block read, write
  std::size_t blocksDone;
};

class OskebarFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(OskebarFailure, EndsThePassKeepsWhatIsWrittenAndIsReported) {
  const FailureCase& c = GetParam();
  constexpr std::size_t kBlocks = 40;  // more than 1 MiB, so a dot falls in the pass
  const Bytes rom = RandomBytes(kBlocks * kBlock, 9);
  // The fully reversed image, to compare the done part against.
  const Bytes reversed = WalkWordByWord(rom).bytes;
  FakeFiles files;
  files.Create("rom", rom);
  // The request numbered failAt fails with code 5. The tool then ends with exit status 5 and
  // prints a runtime error report.
  FaultyFiles faulty(files, c.failAt, 5);
  FakeConsole console = FakeConsole::Stream();
  console.QueueBytes("k");
  EXPECT_EQ(frame::RunToolOn(kOskebar, console, faulty, {"oskebar", "rom"}), 5);
  const Bytes& now = files.Bytes("rom");
  ASSERT_EQ(now.size(), rom.size());
  const auto done = static_cast<std::ptrdiff_t>(c.blocksDone * kBlock);
  EXPECT_TRUE(std::equal(now.begin(), now.begin() + done, reversed.begin()));
  EXPECT_TRUE(std::equal(now.begin() + done, now.end(), rom.begin() + done));
  const std::string& shown = console.StreamBytes();
  EXPECT_EQ(shown.find("Done."), std::string::npos);
  // A dot appears only once 32 blocks, 1 MiB, are done. read_after_the_dot (33 blocks) shows one;
  // second_write (1 block) shows none.
  const std::string dots(c.blocksDone >= 32 ? 1 : 0, '.');
  EXPECT_EQ(shown.rfind(std::string(kBanner) + "Fixing" + dots + "\r\nRuntime error 5 at 0x", 0),
            0u)
      << shown;
  // The file is closed even though the pass failed.
  EXPECT_EQ(files.OpenCount(), 0);
  // The queued key is still there: no key is read after the failure report.
  EXPECT_EQ(console.EventsLeft(), 1u);
}

// Trace of the numbering: request 4 is the first read and 5 its write. So 3 + 2 + 2 = 7 is the
// second write, with one block done. 3 + 2 * 33 + 1 = 70 is the 34th read, after 33 blocks. 3 + 2
// * 40 + 1 = 84 is the flush after all 40 blocks, and its failure still fails the pass.
INSTANTIATE_TEST_SUITE_P(Requests, OskebarFailure,
                         ::testing::Values(FailureCase{"start_of_the_change", 2, 0},
                                           FailureCase{"size", 3, 0},
                                           FailureCase{"first_read", 4, 0},
                                           FailureCase{"second_write", 3 + 2 + 2, 1},
                                           FailureCase{"read_after_the_dot", 3 + 2 * 33 + 1, 33},
                                           FailureCase{"flush", 3 + 2 * 40 + 1, 40}),
                         [](const auto& tc) { return std::string(tc.param.name); });

// Refusals and changes by other programs around the pass: a size limit
// below the image refuses the pass before its first byte; a pass that
// reads less than the size it took at its start, or finds the image
// changed at its end, fails with 202 and never says "Done.".
struct ElsewhereCase {
  const char* name;
  // Alters the fake file system before the run.
  std::function<void(FakeFiles&)> prepare;
  int status;
  std::size_t blocksDone;  // of 40
  const char* line;        // what follows the banner, up to the failure report
  // Names a case by its name in test output, since the std::function member cannot be printed.
  friend void PrintTo(const ElsewhereCase& c, std::ostream* os) { *os << c.name; }
};

class OskebarElsewhere : public ::testing::TestWithParam<ElsewhereCase> {};

TEST_P(OskebarElsewhere, RefusedOrFailedAndReported) {
  const ElsewhereCase& c = GetParam();
  constexpr std::size_t kBlocks = 40;
  const Bytes rom = RandomBytes(kBlocks * kBlock, 11);
  const Bytes reversed = WalkWordByWord(rom).bytes;
  FakeFiles files;
  files.Create("rom", rom);
  c.prepare(files);
  FakeConsole console = FakeConsole::Stream();
  console.QueueBytes("k");
  EXPECT_EQ(frame::RunToolOn(kOskebar, console, files, {"oskebar", "rom"}), c.status);
  const Bytes& now = files.Bytes("rom");
  // Clamped to the file's size, for a file that ends up shorter than the blocks counted as done.
  const auto done = static_cast<std::ptrdiff_t>(std::min(now.size(), c.blocksDone * kBlock));
  EXPECT_TRUE(std::equal(now.begin(), now.begin() + done, reversed.begin()));
  EXPECT_TRUE(std::equal(now.begin() + done, now.end(), rom.begin() + done));
  const std::string& shown = console.StreamBytes();
  // A run that succeeds must end with "Done." and the closing prompt.
  if (c.status == 0) {
    EXPECT_EQ(shown,
              std::string(kBanner) + c.line + "\r\nDone.\r\n\r\nPress any key to continue.\r\n");
    return;
  }
  EXPECT_EQ(shown.find("Done."), std::string::npos) << shown;
  EXPECT_EQ(shown.rfind(std::string(kBanner) + c.line + "\r\nRuntime error " +
                            std::to_string(c.status) + " at 0x",
                        0),
            0u)
      << shown;
  EXPECT_EQ(files.OpenCount(), 0);
}

// A limit one byte below the 40-block image refuses the pass with kTooLarge before any byte, so no
// dot appears; a limit equal to the image lets the pass finish. Shortening the file to 33 blocks
// before the 34th read leaves 33 blocks done. Shortening it by 4 bytes before the 40th read leaves
// 39. A change during the change window fails the pass even after all 40 writes.
INSTANTIATE_TEST_SUITE_P(
    Cases, OskebarElsewhere,
    ::testing::Values(
        ElsewhereCase{"size_limit_below_the_image",
                      [](FakeFiles& f) { f.SetSizeLimit(40 * kBlock - 1); }, FakeFiles::kTooLarge,
                      0, "Fixing"},
        ElsewhereCase{"size_limit_at_the_image", [](FakeFiles& f) { f.SetSizeLimit(40 * kBlock); },
                      0, 40, "Fixing."},
        ElsewhereCase{"shortened_during_the_pass",
                      [](FakeFiles& f) { f.ShortenBeforeRead("rom", 34, 33 * kBlock); },
                      frame::kFileChangedCode, 33, "Fixing."},
        ElsewhereCase{"shortened_within_the_last_block",
                      [](FakeFiles& f) { f.ShortenBeforeRead("rom", 40, 40 * kBlock - 4); },
                      frame::kFileChangedCode, 39, "Fixing."},
        ElsewhereCase{"changed_after_its_last_write",
                      [](FakeFiles& f) { f.ChangeElsewhereDuringChange("rom"); },
                      frame::kFileChangedCode, 40, "Fixing."}),
    [](const auto& tc) { return std::string(tc.param.name); });

}  // namespace
